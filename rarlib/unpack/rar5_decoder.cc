#include "rarlib/unpack/rar5_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rarlib/unpack/bitreader.h"
#include "rarlib/unpack/huffman.h"
#include "rarlib/unpack/lz_window.h"
#include "rarlib/unpack/rar5_filters.h"

namespace rarlib {

namespace {

constexpr size_t kMainSymbols = 306;
constexpr size_t kDistSymbolsV0 = 64;
constexpr size_t kDistSymbolsV1 = 80;
constexpr size_t kLowDistSymbols = 16;
constexpr size_t kRepSymbols = 44;
constexpr size_t kMaxTableLengths = kMainSymbols + kDistSymbolsV1 + kLowDistSymbols + kRepSymbols;

// Longest match (4097 plus the distance bonus), rounded up.
constexpr uint64_t kMaxMatch = 4104;
// More than any symbol's bits (the longest, a filter record, takes 91).
constexpr uint64_t kMaxSymbolBits = 128;
constexpr uint64_t kMinWindow = 256 * 1024;
constexpr uint64_t kWindowGranule = 64 * 1024;
// Windows from 2 MiB on grow in whole huge pages: a huge page the window only
// partly covered before it grew would be faulted in 4 KiB at a time.
constexpr uint64_t kLargeWindowGranule = 2 * 1024 * 1024;
// Output is handed to the sink in pieces of about this size.
constexpr uint64_t kFlushChunk = 4 * 1024 * 1024;
// While the window grows, pieces are at most its size, and this at first.
constexpr uint64_t kFirstGrowthStep = 256 * 1024;
constexpr uint32_t kMaxFilterLength = 4 * 1024 * 1024;
constexpr size_t kMaxPendingFilters = 8192;
constexpr uint64_t kInvalidDistance = UINT64_MAX;

struct PendingFilter {
  uint64_t start;  // run position of the first byte
  uint32_t length;
  Rar5FilterType type;
  uint8_t channels;
};

class Rar5Decoder : public Decoder {
 public:
  Rar5Decoder(uint64_t dict_size, size_t dist_symbols)
      : dict_(std::max(dict_size, kMinWindow)), dist_symbols_(dist_symbols), br_(nullptr) {
    ResetRun();
  }

  // The bit reader's buffer; the window grows as the output does.
  bool AllocateReader() { return br_.AllocateBuffer(); }
  DecodeStatus Decode(ByteSource& src, uint64_t declared, bool solid, ByteSink& sink) override;

 private:
  void ResetRun();
  DecodeStatus EnsureWindow(uint64_t upto);
  DecodeStatus DecodeMember();
  // Works on the bit register `r` taken from br_ (see BitReader::Take).
  DecodeStatus DecodeSymbol(BitReader::Register& r);
  DecodeStatus ReadBlockHeader();
  DecodeStatus ReadTables();
  DecodeStatus ReadFilter();
  DecodeStatus FlushSome();
  DecodeStatus Flush();
  DecodeStatus ApplyFilter(const PendingFilter& f);
  bool WriteOut(uint64_t from, uint64_t to);
  DecodeStatus DataError() const {
    return br_.ReadFailed() ? DecodeStatus::kReadError : DecodeStatus::kBadData;
  }

  uint32_t SlotLength(uint32_t slot, BitReader::Register& r) {
    if (slot < 8) return 2 + slot;
    uint32_t bits = slot / 4 - 1;
    return 2 + ((4 + (slot & 3)) << bits) +
           static_cast<uint32_t>(br_.Read(r, static_cast<int>(bits)));
  }

  void PutByte(uint8_t b) { win_.Put(b); }
  bool Copy(uint32_t length, uint64_t dist) { return win_.Copy(length, dist); }
  uint64_t run_pos() const { return win_.position(); }
  // Called once decoding reaches the declared end: moves the end of decoding
  // to the end of a filter that starts before it and is not complete yet.
  DecodeStatus ExtendForFilter();

  const uint64_t dict_;
  const size_t dist_symbols_;

  // The last win_.size() bytes of the run.
  LzWindow win_;

  // Kept across the members of a solid run.
  HuffmanTable main_, dist_, low_, rep_;
  bool tables_read_ = false;
  uint64_t old_dist_[4];
  uint32_t last_length_ = 0;

  // Per member.
  BitReader br_;
  ByteSink* sink_ = nullptr;
  uint64_t file_start_ = 0;  // run position of the member's first byte
  uint64_t file_end_ = 0;    // run position after its last declared byte (saturated)
  uint64_t decode_end_ = 0;  // where decoding stops: file_end_, or a filter's end past it
  uint64_t written_ = 0;     // run position up to which output is delivered
  uint64_t flush_at_ = 0;
  uint64_t block_end_ = 0;   // bit position after the current block's last valid bit
  uint64_t next_block_ = 0;  // bit position of the next block header
  bool last_block_ = false;
  std::unique_ptr<PendingFilter[]> filters_;  // ring of pending filters, in range order
  size_t filter_head_ = 0;
  size_t filter_count_ = 0;
  std::unique_ptr<uint8_t[]> fbuf_;  // two halves: filter input, delta output
  size_t fbuf_size_ = 0;
};

void Rar5Decoder::ResetRun() {
  win_.ResetRun();
  tables_read_ = false;
  for (auto& d : old_dist_) d = kInvalidDistance;
  last_length_ = 0;
}

// Below the dictionary size the window only grows (the run never wraps in it),
// geometrically, to hold the run up to `upto`, so a member's address space
// follows its output rather than what its header declares.
DecodeStatus Rar5Decoder::EnsureWindow(uint64_t upto) {
  const uint64_t cap = win_.size();
  if (cap == dict_) return DecodeStatus::kOk;
  const uint64_t need = std::min(dict_, upto);
  if (need <= cap && win_.allocated()) return DecodeStatus::kOk;
  uint64_t target = std::max(need, std::min(dict_, cap * 2));
  const uint64_t granule = target >= kLargeWindowGranule ? kLargeWindowGranule : kWindowGranule;
  target = std::min(dict_, (target + granule - 1) / granule * granule);
  if (target > SIZE_MAX) return DecodeStatus::kNoMemory;
  // The run never wrapped in the smaller window, so its bytes stay where they
  // are. The window is sized to what the run fills, so huge pages cost no memory.
  if (!win_.Resize(static_cast<size_t>(target), true)) return DecodeStatus::kNoMemory;
  return DecodeStatus::kOk;
}

// After a failed member the run goes on from the window, tables and distances
// as they stand: nothing is reset or repaired.
DecodeStatus Rar5Decoder::Decode(ByteSource& src, uint64_t declared, bool solid,
                                 ByteSink& sink) {
  if (!solid) ResetRun();
  br_.Reset(&src);
  sink_ = &sink;
  filter_head_ = 0;
  filter_count_ = 0;
  file_start_ = run_pos();
  written_ = run_pos();
  file_end_ = declared == kUnknownSize || declared > UINT64_MAX - run_pos()
                  ? UINT64_MAX
                  : run_pos() + declared;
  decode_end_ = file_end_;
  DecodeStatus st = DecodeMember();
  sink_ = nullptr;
  return st;
}

DecodeStatus Rar5Decoder::ExtendForFilter() {
  if (filter_count_ == 0) return DecodeStatus::kOk;
  const PendingFilter& last = filters_[(filter_head_ + filter_count_ - 1) % kMaxPendingFilters];
  const uint64_t end = last.start + last.length;
  if (last.start >= file_end_ || end <= run_pos()) return DecodeStatus::kOk;
  decode_end_ = end;
  // A growing window must hold what decoding may now reach before the next flush.
  return EnsureWindow(std::min(flush_at_, decode_end_) + kMaxMatch);
}

DecodeStatus Rar5Decoder::ReadBlockHeader() {
  uint32_t flags = br_.Read32(8);
  uint32_t check = br_.Read32(8);
  uint32_t size_bytes = ((flags >> 3) & 3) + 1;
  if (size_bytes == 4) return DataError();
  uint32_t size = 0;
  for (uint32_t i = 0; i < size_bytes; ++i) size |= br_.Read32(8) << (8 * i);
  if (br_.Overrun()) return DataError();
  if (((0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) & 0xFF) != check) return DataError();
  uint64_t payload = br_.Position();  // byte aligned
  next_block_ = payload + uint64_t{size} * 8;
  block_end_ = size == 0 ? payload : next_block_ - 8 + (flags & 7) + 1;
  last_block_ = (flags & 0x40) != 0;
  if (flags & 0x80) {
    DecodeStatus st = ReadTables();
    if (st != DecodeStatus::kOk) return st;
    if (br_.Position() > block_end_) return DataError();
  }
  if (!tables_read_) return DataError();
  return DecodeStatus::kOk;
}

DecodeStatus Rar5Decoder::ReadTables() {
  uint8_t lengths[kMaxTableLengths];
  size_t total = kMainSymbols + dist_symbols_ + kLowDistSymbols + kRepSymbols;
  tables_read_ = false;
  if (!ReadCodeLengths(br_, lengths, total, /*delta=*/false)) return DataError();
  const uint8_t* p = lengths;
  if (!main_.Build(p, kMainSymbols) || !dist_.Build(p += kMainSymbols, dist_symbols_) ||
      !low_.Build(p += dist_symbols_, kLowDistSymbols) ||
      !rep_.Build(p += kLowDistSymbols, kRepSymbols)) {
    return DecodeStatus::kBadData;
  }
  tables_read_ = true;
  return DecodeStatus::kOk;
}

DecodeStatus Rar5Decoder::ReadFilter() {
  uint64_t fields[2];
  for (uint64_t& v : fields) {
    int n = static_cast<int>(br_.Read(2)) + 1;
    v = 0;
    for (int i = 0; i < n; ++i) v |= br_.Read(8) << (8 * i);
  }
  uint64_t start = run_pos() + fields[0];
  uint64_t length = fields[1];
  uint32_t type = br_.Read32(3);
  uint8_t channels = 0;
  if (type == static_cast<uint32_t>(Rar5FilterType::kDelta)) {
    channels = static_cast<uint8_t>(br_.Read32(5) + 1);
  }
  if (br_.Overrun()) return DataError();
  if (type > static_cast<uint32_t>(Rar5FilterType::kArm) || length > kMaxFilterLength) {
    return DecodeStatus::kBadData;
  }
  if (length == 0) return DecodeStatus::kOk;
  if (filter_count_ == kMaxPendingFilters) return DecodeStatus::kBadData;
  if (filter_count_ > 0) {
    const PendingFilter& prev = filters_[(filter_head_ + filter_count_ - 1) % kMaxPendingFilters];
    if (start < prev.start + prev.length) return DecodeStatus::kBadData;
  }
  if (!filters_) {
    filters_.reset(new (std::nothrow) PendingFilter[kMaxPendingFilters]);
    if (!filters_) return DecodeStatus::kNoMemory;
  }
  filters_[(filter_head_ + filter_count_) % kMaxPendingFilters] = PendingFilter{
      start, static_cast<uint32_t>(length), static_cast<Rar5FilterType>(type), channels};
  ++filter_count_;
  return DecodeStatus::kOk;
}

bool Rar5Decoder::WriteOut(uint64_t from, uint64_t to) {
  while (from < to) {
    size_t n;
    const uint8_t* p = win_.Span(from, to, &n);
    if (!sink_->Write(p, n)) return false;
    from += n;
  }
  return true;
}

DecodeStatus Rar5Decoder::ApplyFilter(const PendingFilter& f) {
  size_t n = f.length;
  if (fbuf_size_ < n) {
    fbuf_.reset(new (std::nothrow) uint8_t[2 * size_t{kMaxFilterLength}]);
    if (!fbuf_) {
      fbuf_size_ = 0;
      return DecodeStatus::kNoMemory;
    }
    fbuf_size_ = kMaxFilterLength;
  }
  uint8_t* data = fbuf_.get();
  uint64_t back = run_pos() - f.start;
  if (back > win_.size() || n > back) return DecodeStatus::kBadData;
  win_.CopyOut(f.start, n, data);
  uint32_t offset = static_cast<uint32_t>(f.start - file_start_);
  switch (f.type) {
    case Rar5FilterType::kE8:
    case Rar5FilterType::kE8E9:
      Rar5FilterE8(data, n, offset, f.type == Rar5FilterType::kE8E9);
      break;
    case Rar5FilterType::kArm:
      Rar5FilterArm(data, n, offset);
      break;
    case Rar5FilterType::kDelta:
      Rar5FilterDelta(data, data + kMaxFilterLength, n, f.channels);
      data += kMaxFilterLength;
      break;
  }
  if (!sink_->Write(data, n)) return DecodeStatus::kWriteError;
  written_ = f.start + n;
  return DecodeStatus::kOk;
}

// Delivers everything decoded so far, up to the first filter whose range is not
// complete yet.
DecodeStatus Rar5Decoder::Flush() {
  while (written_ < run_pos()) {
    if (filter_count_ > 0) {
      const PendingFilter f = filters_[filter_head_];
      if (f.start == written_) {
        if (f.start + f.length > run_pos()) break;
        DecodeStatus st = ApplyFilter(f);
        if (st != DecodeStatus::kOk) return st;
        filter_head_ = (filter_head_ + 1) % kMaxPendingFilters;
        --filter_count_;
        continue;
      }
      uint64_t to = std::min(f.start, run_pos());
      if (!WriteOut(written_, to)) return DecodeStatus::kWriteError;
      written_ = to;
      continue;
    }
    if (!WriteOut(written_, run_pos())) return DecodeStatus::kWriteError;
    written_ = run_pos();
  }
  return DecodeStatus::kOk;
}

DecodeStatus Rar5Decoder::FlushSome() {
  DecodeStatus st = Flush();
  if (st != DecodeStatus::kOk) return st;
  if (br_.Overrun()) return DataError();
  uint64_t pending = run_pos() - written_;
  uint64_t step = kFlushChunk;
  if (win_.size() < dict_) {
    // Decoding stops at the next flush, or at most one match past it. While
    // the window grows, flushes come at most its size apart (256 KiB at first),
    // so a member that ends early never had a large window; one that declares
    // 2 MiB or more starts on a whole huge page.
    uint64_t ahead = std::max(kFirstGrowthStep, uint64_t{win_.size()});
    if (decode_end_ > run_pos() && decode_end_ - run_pos() >= kLargeWindowGranule) {
      ahead = std::max(ahead, kLargeWindowGranule - kMaxMatch);
    }
    step = std::min(step, ahead);
    st = EnsureWindow(std::min(run_pos() + step, decode_end_) + kMaxMatch);
    if (st != DecodeStatus::kOk) return st;
  }
  const uint64_t cap = win_.size();
  if (cap == dict_) {
    // The window wraps: bytes not yet delivered must never be overwritten.
    if (pending + kMaxMatch >= cap) return DecodeStatus::kBadData;
    step = std::min(std::min(step, cap / 2), cap - kMaxMatch - pending);
  }
  flush_at_ = run_pos() + step;
  return DecodeStatus::kOk;
}

// Decodes one main-table symbol and acts on it.
inline DecodeStatus Rar5Decoder::DecodeSymbol(BitReader::Register& r) {
  int sym = main_.Decode(br_, r);
  if (sym < 256) {
    if (sym < 0) return DataError();
    PutByte(static_cast<uint8_t>(sym));
    return DecodeStatus::kOk;
  }
  if (sym >= 262) {
    uint32_t length = SlotLength(static_cast<uint32_t>(sym - 262), r);
    int ds = dist_.Decode(br_, r);
    if (ds < 0) return DataError();
    uint64_t dist;
    if (ds < 4) {
      dist = static_cast<uint64_t>(ds) + 1;
    } else {
      int bits = ds / 2 - 1;
      dist = 1 + (uint64_t{2 + static_cast<uint64_t>(ds & 1)} << bits);
      if (bits >= 4) {
        if (bits > 4) dist += br_.Read(r, bits - 4) << 4;
        int low = low_.Decode(br_, r);
        if (low < 0) return DataError();
        dist += static_cast<uint64_t>(low);
      } else {
        dist += br_.Read(r, bits);
      }
    }
    if (dist > 0x100) {
      ++length;
      if (dist > 0x2000) {
        ++length;
        if (dist > 0x40000) ++length;
      }
    }
    old_dist_[3] = old_dist_[2];
    old_dist_[2] = old_dist_[1];
    old_dist_[1] = old_dist_[0];
    old_dist_[0] = dist;
    last_length_ = length;
    if (!Copy(length, dist)) return DecodeStatus::kBadData;
    return DecodeStatus::kOk;
  }
  if (sym == 256) {
    br_.Give(r);
    DecodeStatus st = ReadFilter();
    r = br_.Take();
    return st;
  }
  if (sym == 257) {
    if (last_length_ != 0) {
      if (!Copy(last_length_, old_dist_[0])) return DecodeStatus::kBadData;
    } else {
      br_.Give(r);
      if (br_.Overrun()) return DataError();
    }
    return DecodeStatus::kOk;
  }
  int k = sym - 258;
  uint64_t dist = old_dist_[k];
  for (int i = k; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
  old_dist_[0] = dist;
  int slot = rep_.Decode(br_, r);
  if (slot < 0) return DataError();
  uint32_t length = SlotLength(static_cast<uint32_t>(slot), r);
  last_length_ = length;
  if (!Copy(length, dist)) return DecodeStatus::kBadData;
  return DecodeStatus::kOk;
}

DecodeStatus Rar5Decoder::DecodeMember() {
  // An empty member may come without any packed data.
  if (file_end_ == file_start_ && br_.NoData()) return DecodeStatus::kOk;
  DecodeStatus st = ReadBlockHeader();
  if (st != DecodeStatus::kOk) return st;
  st = FlushSome();
  if (st != DecodeStatus::kOk) return st;

  bool extended = false;
  for (;;) {
    uint64_t limit = std::min(flush_at_, decode_end_);
    if (br_.Position() >= block_end_) {
      if (last_block_) break;
      if (br_.Position() > next_block_) return DecodeStatus::kBadData;
      br_.Skip(static_cast<int>(next_block_ - br_.Position()));
      st = ReadBlockHeader();
      if (st != DecodeStatus::kOk) return st;
      continue;
    }
    if (run_pos() >= limit) {
      if (run_pos() >= decode_end_ && !extended && decode_end_ == file_end_) {
        extended = true;
        st = ExtendForFilter();
        if (st != DecodeStatus::kOk) return st;
        if (decode_end_ != file_end_) continue;
      }
      if (run_pos() >= decode_end_) break;
      st = FlushSome();
      if (st != DecodeStatus::kOk) return st;
      continue;
    }

    // Every symbol takes fewer than kMaxSymbolBits bits and adds at most kMaxMatch
    // bytes, so this many symbols start inside the block and below the limit.
    uint64_t batch =
        std::min((block_end_ - br_.Position()) / kMaxSymbolBits, (limit - run_pos()) / kMaxMatch);
    if (batch == 0) batch = 1;
    BitReader::Register r = br_.Take();
    for (uint64_t k = 0; k < batch && st == DecodeStatus::kOk; ++k) st = DecodeSymbol(r);
    br_.Give(r);
    if (st != DecodeStatus::kOk) return st;
  }

  if (br_.Overrun()) return DataError();
  if (run_pos() > decode_end_) {
    // A stream that decodes past the declared size: keep exactly the declared
    // bytes (or those of the filter that runs past them).
    win_.Unput(run_pos() - decode_end_);
  }
  // Filters that start where the output ends have nothing to work on.
  while (filter_count_ > 0 &&
         filters_[(filter_head_ + filter_count_ - 1) % kMaxPendingFilters].start >= run_pos()) {
    --filter_count_;
  }
  st = Flush();
  if (st != DecodeStatus::kOk) return st;
  // A stream that ends inside a filter's range leaves it incomplete.
  if (filter_count_ > 0 || written_ != run_pos()) return DecodeStatus::kBadData;
  return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus CreateRar5Decoder(const DecoderParams& params, std::unique_ptr<Decoder>* out) {
  if (out == nullptr) return DecodeStatus::kUnsupported;
  out->reset();
  size_t dist_symbols;
  if (params.version == 50) {
    dist_symbols = kDistSymbolsV0;
  } else if (params.version == 70) {
    dist_symbols = kDistSymbolsV1;
  } else {
    return DecodeStatus::kUnsupported;
  }
  if (params.dict_size > kMaxWindowSize) return DecodeStatus::kUnsupported;
  std::unique_ptr<Rar5Decoder> d(new (std::nothrow) Rar5Decoder(params.dict_size, dist_symbols));
  if (!d || !d->AllocateReader()) return DecodeStatus::kNoMemory;
  *out = std::move(d);
  return DecodeStatus::kOk;
}

}  // namespace rarlib
