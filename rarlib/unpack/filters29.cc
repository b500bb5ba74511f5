/*
 * Recognises and runs the standard RAR 3 filters without executing their bytecode. ParseRecord
 * reads each filter record, keeps the programs seen so far in programs_, and queues instances
 * (kind, absolute output position, length, registers) in pending_ from head_ onward.
 * ClassifyFilter29Program identifies a program by its check byte, size and CRC-32. RunFilter29
 * applies the matching native routine in place or into scratch.
 */
#include "rarlib/unpack/filters29.h"

#include <zlib.h>

#include <cstring>

#include "rarlib/byte_order.h"

namespace rarlib {
namespace {

// MSB-first reader over a filter record; bits past the end read as zero.
class RecordBits {
 public:
  RecordBits(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  // Reading past n_ yields zero bits but still advances pos_, so BytesLeft then reports 0.
  uint32_t Read(unsigned bits) {  // bits <= 16
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i) {
      size_t byte = pos_ >> 3;
      uint32_t bit = byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }

  // The record's variable-length number.
  uint32_t Num() {
    // A two-bit selector picks 4, 8, 16 or 32 bits; an 8-bit value below 16 takes four more bits,
    // so 3 then 5 gives 0xFFFFFF00 + 0x30 + 5 = 0xFFFFFF35.
    switch (Read(2)) {
      case 0:
        return Read(4);
      case 1: {
        uint32_t v = Read(8);
        if (v >= 16) return v;
        return 0xFFFFFF00u + (v << 4) + Read(4);
      }
      case 2:
        return Read(16);
      default: {
        uint32_t h = Read(16);
        return (h << 16) | Read(16);
      }
    }
  }

  // Whole bytes still present after the current bit position.
  size_t BytesLeft() const {
    size_t total = n_ * 8;
    return pos_ >= total ? 0 : (total - pos_) / 8;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

struct KnownProgram {
  size_t size;
  uint32_t crc;
  Filter29Kind kind;
};

constexpr KnownProgram kKnownPrograms[] = {
    {53, 0xAD576887u, Filter29Kind::kE8},       {57, 0x3CD7E57Eu, Filter29Kind::kE8E9},
    {120, 0x3769893Fu, Filter29Kind::kItanium}, {29, 0x0E06077Du, Filter29Kind::kDelta},
    {149, 0x1C2C5DC8u, Filter29Kind::kRgb},     {216, 0xBC85E701u, Filter29Kind::kAudio},
};

// After each E8 byte (also E9 when e9) the 32-bit little-endian operand is rewritten using off,
// its file position. A top-bit-set value whose sum with off has the top bit clear gets kFileSize
// added, and a value below kFileSize gets off subtracted. With file_offset 0 and E8 at index 0,
// off is 1 and 0x100 becomes 0xFF. The operand is then skipped.
void RunE8(uint8_t* data, uint32_t n, uint32_t file_offset, bool e9) {
  if (n <= 4) return;
  const uint32_t kFileSize = 0x1000000;
  for (uint32_t i = 0; i < n - 4;) {
    uint8_t x = data[i++];
    if (x != 0xE8 && !(e9 && x == 0xE9)) continue;
    uint32_t off = i + file_offset;
    uint32_t a = LoadLe32(data + i);
    if (a & 0x80000000u) {
      if (((a + off) & 0x80000000u) == 0) StoreLe32(data + i, a + kFileSize);
    } else if (a < kFileSize) {
      StoreLe32(data + i, a - off);
    }
    i += 4;
  }
}

// Bit field of an IA-64 bundle, bits numbered little-endian from the bundle start.
// Callers keep bit + width within the 128-bit bundle plus the 5 bytes after it.
inline uint32_t GetBundleBits(const uint8_t* b, unsigned bit, unsigned width) {
  // One four-byte load fits a field of up to 25 bits at any bit offset.
  return (LoadLe32(b + bit / 8) >> (bit % 8)) & ((1u << width) - 1);
}

inline void SetBundleBits(uint8_t* b, unsigned bit, unsigned width, uint32_t v) {
  uint32_t mask = ((1u << width) - 1) << (bit % 8);
  uint32_t word = LoadLe32(b + bit / 8);
  StoreLe32(b + bit / 8, (word & ~mask) | ((v << (bit % 8)) & mask));
}

void RunItanium(uint8_t* data, uint32_t n, uint32_t file_offset) {
  static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // The n - 21 bound keeps every four-byte load, which can reach byte 18 of a 16-byte bundle,
  // inside the data.
  if (n <= 21) return;
  uint32_t fo = file_offset >> 4;
  for (uint32_t p = 0; p < n - 21; p += 16, ++fo) {
    uint8_t* bundle = data + p;
    // The low five bits of the first byte select through kMasks which of the three 41-bit slots
    // starting at bit 5 are examined.
    unsigned t = bundle[0] & 0x1F;
    unsigned mask = t >= 0x10 ? kMasks[t - 0x10] : 0;
    for (unsigned k = 0; k < 3; ++k) {
      if (!(mask & (1u << k))) continue;
      unsigned b = 5 + 41 * k;
      // In a selected slot whose 4-bit field at bit 37 is 5, fo (the bundle's index from the file
      // start) is subtracted from the 20-bit field at bit 13, wrapping within 20 bits.
      if (GetBundleBits(bundle, b + 37, 4) != 5) continue;
      uint32_t v = GetBundleBits(bundle, b + 13, 20);
      SetBundleBits(bundle, b + 13, 20, (v - fo) & 0xFFFFF);
    }
  }
}

// Input holds each channel's bytes consecutively, and output is interleaved as previous byte minus
// input. With 2 channels and n 4, in[0] and in[1] go to out[0] and out[2], and in[2] and in[3] go
// to out[1] and out[3].
void RunDelta(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (uint32_t j = ch; j < n; j += channels) {
      prev = static_cast<uint8_t>(prev - in[src++]);
      out[j] = prev;
    }
  }
}

void RunRgb(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t width, uint32_t pos_r) {
  // With a row of one pixel the "upper" byte is the one being produced; give it a
  // defined value rather than whatever the scratch area held.
  if (width == 3) std::memset(out, 0, n);
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    unsigned prev = 0;
    for (uint32_t j = ch; j < n; j += 3) {
      unsigned pred = prev;
      // From the second row on, the prediction is whichever of prev, up and ul lies nearest to
      // prev + up - ul, with ties going to prev, then up.
      if (j >= width) {
        int up = out[j - width + 3];
        int ul = out[j - width];
        int q = static_cast<int>(prev) + up - ul;
        int pa =
            q > static_cast<int>(prev) ? q - static_cast<int>(prev) : static_cast<int>(prev) - q;
        int pb = q > up ? q - up : up - q;
        int pc = q > ul ? q - ul : ul - q;
        if (pa <= pb && pa <= pc) {
          pred = prev;
        } else if (pb <= pc) {
          pred = static_cast<unsigned>(up);
        } else {
          pred = static_cast<unsigned>(ul);
        }
      }
      prev = (pred - in[src++]) & 0xFF;
      out[j] = static_cast<uint8_t>(prev);
    }
  }
  // Adds each pixel's green byte to its red and blue bytes, starting at offset pos_r.
  for (uint32_t j = pos_r; j + 2 < n; j += 3) {
    uint8_t g = out[j + 1];
    out[j] = static_cast<uint8_t>(out[j] + g);
    out[j + 2] = static_cast<uint8_t>(out[j + 2] + g);
  }
}

inline uint32_t Abs(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Each byte is predicted from prev plus k1..k3 times the last three differences, in eighths.
// dif[0] sums |e| and the others sum |e -/+ d1..d3|. Every 32 samples, starting with the first,
// the weight whose sum is lowest moves one step within -17..16, and the sums restart.
void RunAudio(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t channels) {
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    unsigned prev = 0;
    int32_t pd = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t j = ch; j < n; j += channels) {
      d3 = d2;
      d2 = pd - d1;
      d1 = pd;
      uint32_t sum = 8u * prev + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
      uint32_t pred = (sum >> 3) & 0xFF;
      uint32_t x = in[src++];
      out[j] = static_cast<uint8_t>(pred - x);
      pd = static_cast<int8_t>(static_cast<uint8_t>(out[j] - prev));
      prev = out[j];
      int32_t e = 8 * static_cast<int8_t>(x);
      dif[0] += Abs(e);
      dif[1] += Abs(e - d1);
      dif[2] += Abs(e + d1);
      dif[3] += Abs(e - d2);
      dif[4] += Abs(e + d2);
      dif[5] += Abs(e - d3);
      dif[6] += Abs(e + d3);
      if ((count & 31) == 0) {
        unsigned m = 0;
        for (unsigned i = 1; i < 7; ++i) {
          if (dif[i] < dif[m]) m = i;
        }
        for (uint32_t& d : dif) d = 0;
        switch (m) {
          case 1:
            if (k1 >= -16) --k1;
            break;
          case 2:
            if (k1 < 16) ++k1;
            break;
          case 3:
            if (k2 >= -16) --k2;
            break;
          case 4:
            if (k2 < 16) ++k2;
            break;
          case 5:
            if (k3 >= -16) --k3;
            break;
          case 6:
            if (k3 < 16) ++k3;
            break;
          default:
            break;
        }
      }
      ++count;
    }
  }
}

}  // namespace

// The first byte must equal the XOR of the rest. Size and CRC-32 are then matched against
// kKnownPrograms, and an accepted program without a match is kUnknown but still returns true.
bool ClassifyFilter29Program(const uint8_t* code, size_t size, Filter29Kind* kind) {
  if (size == 0) return false;
  uint8_t x = 0;
  for (size_t i = 1; i < size; ++i) x ^= code[i];
  if (x != code[0]) return false;
  uint32_t crc = static_cast<uint32_t>(crc32(0L, code, static_cast<uInt>(size)));
  *kind = Filter29Kind::kUnknown;
  for (const KnownProgram& k : kKnownPrograms) {
    if (k.size == size && k.crc == crc) *kind = k.kind;
  }
  return true;
}

// E8, E8E9 and Itanium work in place and leave *result at data. Delta, RGB and audio write into
// scratch, point *result there, and accept at most half kFilter29MaxLength. Out-of-range registers
// are kBadData, and an unknown kind is kUnsupported.
DecodeStatus RunFilter29(const Filter29Instance& f, uint8_t* data, uint32_t n, uint32_t file_offset,
                         uint8_t* scratch, uint8_t** result) {
  *result = data;
  switch (f.kind) {
    case Filter29Kind::kE8:
    case Filter29Kind::kE8E9:
      if (n > kFilter29MaxLength) return DecodeStatus::kBadData;
      RunE8(data, n, file_offset, f.kind == Filter29Kind::kE8E9);
      return DecodeStatus::kOk;
    case Filter29Kind::kItanium:
      if (n > kFilter29MaxLength) return DecodeStatus::kBadData;
      RunItanium(data, n, file_offset);
      return DecodeStatus::kOk;
    case Filter29Kind::kDelta:
      if (n > kFilter29MaxLength / 2 || f.regs[0] < 1 || f.regs[0] > 1024)
        return DecodeStatus::kBadData;
      RunDelta(data, scratch, n, f.regs[0]);
      *result = scratch;
      return DecodeStatus::kOk;
    case Filter29Kind::kRgb:
      if (n < 3 || n > kFilter29MaxLength / 2 || f.regs[0] < 3 || f.regs[0] - 3 > n ||
          f.regs[1] > 2) {
        return DecodeStatus::kBadData;
      }
      RunRgb(data, scratch, n, f.regs[0], f.regs[1]);
      *result = scratch;
      return DecodeStatus::kOk;
    case Filter29Kind::kAudio:
      if (n > kFilter29MaxLength / 2 || f.regs[0] < 1 || f.regs[0] > 128)
        return DecodeStatus::kBadData;
      RunAudio(data, scratch, n, f.regs[0]);
      *result = scratch;
      return DecodeStatus::kOk;
    case Filter29Kind::kUnknown:
      break;
  }
  return DecodeStatus::kUnsupported;
}

void Filters29::Reset() {
  programs_.clear();
  last_filter_ = 0;
  DropPending();
}

// When head_ reaches the end the whole queue is emptied rather than kept as consumed entries.
void Filters29::PopFront() {
  if (++head_ == pending_.size()) DropPending();
}

DecodeStatus Filters29::ParseRecord(uint8_t flags, const uint8_t* rec, size_t n, uint64_t out_pos) {
  RecordBits bits(rec, n);
  // Without flag 0x80 the last program is reused. Number 0 discards all programs and the queue and
  // redefines program 0, while k selects program k - 1.
  size_t index = last_filter_;
  if (flags & 0x80) {
    uint32_t k = bits.Num();
    if (k == 0) {
      Reset();
      index = 0;
    } else {
      index = k - 1;
    }
  }
  // An index one past the list defines a new program. The program list and the unconsumed queue
  // are both capped.
  if (index > programs_.size()) return DecodeStatus::kBadData;
  const bool is_new = index == programs_.size();
  if (is_new && programs_.size() >= kFilter29MaxPrograms) return DecodeStatus::kBadData;
  if (pending_.size() - head_ >= kFilter29MaxPending) return DecodeStatus::kBadData;

  uint64_t start = bits.Num();
  // start is relative to out_pos. A reused program keeps its stored length unless flag 0x20
  // supplies one.
  if (flags & 0x40) start += 258;
  uint32_t length = is_new ? 0 : programs_[index].stored_length;
  if (flags & 0x20) length = bits.Num();

  Filter29Instance inst;
  // Register 4 starts as the length. A register-4 value read under flag 0x10 must equal it, or the
  // record is refused below.
  inst.regs[4] = length;
  if (flags & 0x10) {
    uint32_t mask = bits.Read(7);
    for (unsigned i = 0; i < 7; ++i) {
      if (mask & (1u << i)) inst.regs[i] = bits.Num();
    }
  }

  Filter29Kind kind;
  if (is_new) {
    uint32_t size = bits.Num();
    if (size == 0 || size >= 0x10000 || size > bits.BytesLeft()) return DecodeStatus::kBadData;
    code_.resize(size);
    for (uint32_t i = 0; i < size; ++i) code_[i] = static_cast<uint8_t>(bits.Read(8));
    if (!ClassifyFilter29Program(code_.data(), size, &kind)) return DecodeStatus::kBadData;
    programs_.push_back(Program{kind, 0});
  } else {
    kind = programs_[index].kind;
  }
  // Global data (flag 0x08) is not used by any standard filter and ends the record.
  last_filter_ = index;
  if (flags & 0x20) programs_[index].stored_length = length;

  if (kind == Filter29Kind::kUnknown) return DecodeStatus::kUnsupported;
  if (length >= kFilter29MaxLength || inst.regs[4] != length) return DecodeStatus::kBadData;
  inst.kind = kind;
  inst.pos = out_pos + start;
  inst.length = length;
  if (head_ > 0 && head_ == pending_.size()) DropPending();
  pending_.push_back(inst);
  return DecodeStatus::kOk;
}

}  // namespace rarlib
