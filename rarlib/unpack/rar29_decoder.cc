#include "rarlib/unpack/rar29_decoder.h"

#include <cstring>
#include <new>

#include "rarlib/unpack/bitreader.h"
#include "rarlib/unpack/counted_source.h"
#include "rarlib/unpack/filters29.h"
#include "rarlib/unpack/huffman.h"
#include "rarlib/unpack/lz_window.h"
#include "rarlib/unpack/ppm_model.h"

namespace rarlib {
namespace {

constexpr size_t kMainSize = 299;
constexpr size_t kDistSize = 60;
constexpr size_t kLowDistSize = 17;
constexpr size_t kRepSize = 28;
constexpr size_t kTableSize = kMainSize + kDistSize + kLowDistSize + kRepSize;  // 404

constexpr uint64_t kMinWindow = uint64_t{1} << 20;
constexpr uint64_t kMaxWindow = uint64_t{4} << 20;
// Room kept free in the window for one more symbol's output (the longest LZ match is
// 262 bytes, the longest PPM copy 287).
constexpr uint64_t kWindowSlack = 4096;
// Bytes decoded between two deliveries to the sink.
constexpr uint64_t kFlushChunk = 256 * 1024;
// Table reads and end markers tolerated after the last byte of a member.
constexpr int kMaxTailSteps = 4;

constexpr uint32_t kInvalidDist = 0xFFFFFFFFu;
// Most bytes one LZ symbol adds to the window (a 258-byte length code plus two for a
// far distance); the batched loop relies on it to stay below its limit.
constexpr uint64_t kMaxSymbolOutput = 262;

struct LengthSlots {
  uint8_t base[kRepSize];
  uint8_t bits[kRepSize];
};

constexpr LengthSlots MakeLengthSlots() {
  LengthSlots t{};
  for (unsigned s = 0; s < kRepSize; ++s) {
    if (s < 8) {
      t.base[s] = static_cast<uint8_t>(s);
      t.bits[s] = 0;
    } else {
      t.bits[s] = static_cast<uint8_t>(s / 4 - 1);
      t.base[s] = static_cast<uint8_t>((4 + s % 4) << (s / 4 - 1));
    }
  }
  return t;
}

struct DistSlots {
  uint32_t base[kDistSize];
  uint8_t bits[kDistSize];
};

constexpr DistSlots MakeDistSlots() {
  constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistSlots t{};
  uint32_t base = 0;
  unsigned ds = 0;
  for (unsigned b = 0; b < 19; ++b) {
    for (unsigned i = 0; i < kSlotsPerBits[b]; ++i, ++ds) {
      t.base[ds] = base;
      t.bits[ds] = static_cast<uint8_t>(b);
      base += uint32_t{1} << b;
    }
  }
  return t;
}

constexpr LengthSlots kLen = MakeLengthSlots();
constexpr DistSlots kDist = MakeDistSlots();
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Hands whole bytes of the packed stream to the PPM model.
class PpmInput : public PpmByteInput {
 public:
  explicit PpmInput(BitReader* br) : br_(br) {}
  int NextByte() override {
    int v = static_cast<int>(br_->Read(8));
    return br_->Overrun() ? -1 : v;
  }

 private:
  BitReader* br_;
};

class Rar29Decoder : public Decoder {
 public:
  Rar29Decoder() : br_(nullptr), ppm_in_(&br_) {}
  bool Allocate(size_t window) { return win_.Resize(window) && br_.AllocateBuffer(); }

  DecodeStatus Decode(ByteSource& src, uint64_t declared, bool solid, ByteSink& sink) override;

 private:
  enum class Step { kMore, kEndOfFile };

  void ResetRun();
  DecodeStatus Run(uint64_t declared, const CountedSource& src);
  // After a failed member: the window, LZ tables and distances stay as they are
  // for the rest of the run; a PPM model that failed is dropped, so a member
  // that would continue it fails too.
  void AfterFailure();
  DecodeStatus ReadTables();
  // Decodes up to `count` (>= 1) LZ symbols with the bit register and the
  // window's write end held in locals; an end of block or a filter record ends
  // the batch after it is handled.
  DecodeStatus DecodeLz(uint64_t count, Step* step);
  // Acts on the end-of-block symbol just read.
  DecodeStatus EndOfBlock(Step* step);
  DecodeStatus DecodePpm(Step* step);
  DecodeStatus ReadLzFilter();
  DecodeStatus ReadPpmFilter();
  DecodeStatus Tail();
  // Tail's reading: kNoMemory when memory ran out, else kOk or whatever stopped it.
  DecodeStatus ReadAhead();
  DecodeStatus Flush(bool final);
  DecodeStatus WriteRaw(uint64_t upto);
  DecodeStatus WriteOut(const uint8_t* p, size_t n, uint64_t at);
  DecodeStatus ApplyFilter();
  DecodeStatus StreamStatus() const {
    return br_.ReadFailed() ? DecodeStatus::kReadError : DecodeStatus::kBadData;
  }

  // Bytes decoded in the solid run.
  uint64_t pos() const { return win_.position(); }
  // Size of the window's room for bytes not yet delivered.
  uint64_t room() const { return win_.size() - kWindowSlack; }

  LzWindow win_;
  BitReader br_;
  PpmInput ppm_in_;
  ByteSink* sink_ = nullptr;

  // Positions in the solid run.
  uint64_t written_ = 0;       // bytes delivered (or dropped past the member's end)
  uint64_t member_start_ = 0;  // first byte of the current member
  uint64_t member_end_ = 0;    // member_start_ + declared size (saturated)
  uint64_t out_end_ = 0;       // output limit: member_end_, or a filter's end past it

  // LZ state.
  HuffmanTable main_, dist_, low_dist_, rep_;
  uint8_t old_lengths_[kTableSize] = {};
  bool tables_read_ = false;
  uint32_t old_dist_[4] = {kInvalidDist, kInvalidDist, kInvalidDist, kInvalidDist};
  uint32_t last_length_ = 0;
  uint32_t prev_low_dist_ = 0;
  uint32_t low_dist_rep_ = 0;

  // Memory ran out in this run (in a member, or reading ahead past one): the
  // state the stream goes on from is lost, so every later solid member answers
  // kNoMemory rather than decoding from the wrong place into bad data.
  bool starved_ = false;

  // PPM state.
  PpmModel ppm_;
  bool in_ppm_ = false;
  int esc_ = 2;

  Filters29 filters_;
  std::unique_ptr<uint8_t[]> record_;      // one filter record (< 64 KiB)
  std::unique_ptr<uint8_t[]> filter_buf_;  // two halves of kFilter29MaxLength bytes
};

void Rar29Decoder::ResetRun() {
  win_.ResetRun();
  starved_ = false;
  written_ = 0;
  tables_read_ = false;
  std::memset(old_lengths_, 0, sizeof(old_lengths_));
  for (uint32_t& d : old_dist_) d = kInvalidDist;
  last_length_ = prev_low_dist_ = low_dist_rep_ = 0;
  ppm_.Reset();
  in_ppm_ = false;
  esc_ = 2;
  filters_.Reset();
  main_.Clear();
  dist_.Clear();
  low_dist_.Clear();
  rep_.Clear();
}

void Rar29Decoder::AfterFailure() {
  written_ = pos();
  filters_.DropPending();
  if (in_ppm_) {
    // A model that failed is unusable until a block restarts it afresh.
    in_ppm_ = false;
    tables_read_ = false;
    ppm_.Reset();
  }
}

DecodeStatus Rar29Decoder::Decode(ByteSource& src, uint64_t declared, bool solid,
                                  ByteSink& sink) {
  if (!solid) ResetRun();
  if (starved_) return DecodeStatus::kNoMemory;
  CountedSource counted(&src);
  br_.Reset(&counted);
  sink_ = &sink;
  DecodeStatus st;
  try {
    st = Run(declared, counted);
  } catch (const std::bad_alloc&) {
    st = DecodeStatus::kNoMemory;
  }
  // Garbage decoded after a failed read is the source's fault, not the data's.
  if ((st == DecodeStatus::kOk || st == DecodeStatus::kBadData) && br_.ReadFailed()) {
    st = DecodeStatus::kReadError;
  }
  sink_ = nullptr;
  br_.Reset(nullptr);
  if (st == DecodeStatus::kNoMemory) starved_ = true;
  if (st != DecodeStatus::kOk) AfterFailure();
  return st;
}

DecodeStatus Rar29Decoder::Run(uint64_t declared, const CountedSource& src) {
  filters_.DropPending();
  written_ = pos();
  member_start_ = pos();
  member_end_ = declared > UINT64_MAX - pos() ? UINT64_MAX : pos() + declared;
  out_end_ = member_end_;

  if (declared == 0) {
    // An empty member may come without packed data; then the state stays as it was.
    br_.Peek(1);
    return src.any() ? Tail() : DecodeStatus::kOk;
  }
  if (!tables_read_) {
    DecodeStatus st = ReadTables();
    if (st != DecodeStatus::kOk) return st;
  }
  uint64_t flush_at = written_ + kFlushChunk;
  bool extended = false;
  for (;;) {
    if (pos() >= out_end_) {
      // At the declared end: a filter that starts before it is decoded whole.
      if (extended) break;
      extended = true;
      const uint64_t end = filters_.PendingEndBefore(member_end_);
      if (end <= pos()) break;
      out_end_ = end;
    }
    if (pos() >= flush_at || pos() - written_ > room()) {
      DecodeStatus st = Flush(false);
      if (st != DecodeStatus::kOk) return st;
      if (pos() - written_ > room()) return DecodeStatus::kBadData;
      flush_at = pos() + kFlushChunk;
    }
    Step step = Step::kMore;
    DecodeStatus st;
    if (in_ppm_) {
      st = DecodePpm(&step);
    } else {
      // Every LZ symbol adds at most kMaxSymbolOutput bytes, so this many symbols all
      // start below the member's end, the next flush and the window's free room
      // (and one symbol always may).
      uint64_t limit = flush_at < out_end_ ? flush_at : out_end_;
      uint64_t free_end = written_ + room() + 1;
      if (free_end < limit) limit = free_end;
      uint64_t batch = limit > pos() ? (limit - pos()) / kMaxSymbolOutput : 0;
      st = DecodeLz(batch > 1 ? batch : 1, &step);
    }
    if (st != DecodeStatus::kOk) return st;
    if (br_.Overrun()) return StreamStatus();
    if (step == Step::kEndOfFile) {
      // The stream ends before the declared size: its bytes are the member.
      return Flush(true);
    }
  }
  DecodeStatus st = Flush(true);
  if (st != DecodeStatus::kOk) return st;
  return Tail();
}

// After the last byte: consume the end-of-file marker (and any table read before it)
// so the next solid member finds the state the packer left. Running out of data here
// loses nothing; the next member then starts with a table read. Running out of
// memory here (a new PPM model, a filter record) loses what the next member goes on
// from: it is remembered, and the next solid member answers kNoMemory.
DecodeStatus Rar29Decoder::Tail() {
  try {
    if (ReadAhead() == DecodeStatus::kNoMemory) starved_ = true;
  } catch (const std::bad_alloc&) {
    starved_ = true;
  }
  return DecodeStatus::kOk;
}

DecodeStatus Rar29Decoder::ReadAhead() {
  auto failed = [this](DecodeStatus st) { return st != DecodeStatus::kOk || br_.Overrun(); };
  DecodeStatus st = DecodeStatus::kOk;
  for (int i = 0; i < kMaxTailSteps; ++i) {
    if (!tables_read_ && !in_ppm_) {
      if (failed(st = ReadTables())) break;
      continue;
    }
    if (in_ppm_) {
      int c = ppm_.DecodeChar();
      if (c < 0 || c != esc_) break;
      int n = ppm_.DecodeChar();
      if (n == 2) return DecodeStatus::kOk;
      if (n != 0 || failed(st = ReadTables())) break;
      continue;
    }
    int sym = main_.Decode(br_);
    if (sym == 257) {
      if (failed(st = ReadLzFilter())) break;
      continue;
    }
    if (sym != 256 || br_.Overrun()) break;
    bool new_tables = br_.Read(1) != 0;
    if (!new_tables) {
      tables_read_ = br_.Read(1) == 0;
      if (br_.Overrun()) break;
      return DecodeStatus::kOk;
    }
    tables_read_ = false;
    if (failed(st = ReadTables())) break;
  }
  tables_read_ = false;
  return st;
}

DecodeStatus Rar29Decoder::ReadTables() {
  br_.Align();
  if (br_.Peek(1) != 0) {
    if (!ppm_.StartBlock(&ppm_in_, &esc_)) {
      return ppm_.OutOfMemory() ? DecodeStatus::kNoMemory : StreamStatus();
    }
    if (br_.Overrun()) return StreamStatus();
    in_ppm_ = true;
    return DecodeStatus::kOk;
  }
  br_.Skip(1);
  if (br_.Read(1) == 0) std::memset(old_lengths_, 0, sizeof(old_lengths_));
  prev_low_dist_ = 0;
  low_dist_rep_ = 0;
  if (!ReadCodeLengths(br_, old_lengths_, kTableSize, true) || br_.Overrun()) {
    return StreamStatus();
  }
  const uint8_t* l = old_lengths_;
  if (!main_.Build(l, kMainSize) || !dist_.Build(l + kMainSize, kDistSize) ||
      !low_dist_.Build(l + kMainSize + kDistSize, kLowDistSize) ||
      !rep_.Build(l + kMainSize + kDistSize + kLowDistSize, kRepSize)) {
    return DecodeStatus::kBadData;
  }
  tables_read_ = true;
  in_ppm_ = false;
  return DecodeStatus::kOk;
}

DecodeStatus Rar29Decoder::EndOfBlock(Step* step) {
  if (br_.Read(1) != 0) {
    tables_read_ = false;
    return ReadTables();
  }
  tables_read_ = br_.Read(1) == 0;
  *step = Step::kEndOfFile;
  return DecodeStatus::kOk;
}

DecodeStatus Rar29Decoder::DecodeLz(uint64_t count, Step* step) {
  LzWindow::Cursor w = win_.Take();
  uint32_t d0 = old_dist_[0], d1 = old_dist_[1], d2 = old_dist_[2], d3 = old_dist_[3];
  uint32_t last_length = last_length_;
  BitReader::Register r = br_.Take();
  DecodeStatus st = DecodeStatus::kOk;
  int special = -1;

  for (uint64_t k = 0; k < count; ++k) {
    int sym = main_.Decode(br_, r);
    if (sym < 256) {
      if (sym < 0) {
        st = StreamStatus();
        break;
      }
      w.Put(static_cast<uint8_t>(sym));
      continue;
    }
    uint32_t length;
    uint32_t dist;
    if (sym >= 271) {
      unsigned s = static_cast<unsigned>(sym - 271);
      length = kLen.base[s] + 3 + static_cast<uint32_t>(br_.Read(r, kLen.bits[s]));
      int ds = dist_.Decode(br_, r);
      if (ds < 0) {
        st = StreamStatus();
        break;
      }
      dist = kDist.base[ds] + 1;
      unsigned bits = kDist.bits[ds];
      if (ds >= 10) {
        if (bits > 4) dist += static_cast<uint32_t>(br_.Read(r, static_cast<int>(bits - 4))) << 4;
        if (low_dist_rep_ > 0) {
          --low_dist_rep_;
          dist += prev_low_dist_;
        } else {
          int x = low_dist_.Decode(br_, r);
          if (x < 0) {
            st = StreamStatus();
            break;
          }
          if (x == 16) {
            low_dist_rep_ = 15;
            dist += prev_low_dist_;
          } else {
            dist += static_cast<uint32_t>(x);
            prev_low_dist_ = static_cast<uint32_t>(x);
          }
        }
      } else if (bits > 0) {
        dist += static_cast<uint32_t>(br_.Read(r, static_cast<int>(bits)));
      }
      if (dist >= 0x2000) ++length;
      if (dist >= 0x40000) ++length;
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = dist;
    } else if (sym >= 263) {
      unsigned k2 = static_cast<unsigned>(sym - 263);
      dist = kShortBase[k2] + 1 + static_cast<uint32_t>(br_.Read(r, kShortBits[k2]));
      length = 2;
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = dist;
    } else if (sym >= 259) {
      if (sym == 259) {
        dist = d0;
      } else if (sym == 260) {
        dist = d1;
        d1 = d0;
      } else if (sym == 261) {
        dist = d2;
        d2 = d1;
        d1 = d0;
      } else {
        dist = d3;
        d3 = d2;
        d2 = d1;
        d1 = d0;
      }
      d0 = dist;
      int s = rep_.Decode(br_, r);
      if (s < 0) {
        st = StreamStatus();
        break;
      }
      length = kLen.base[s] + 2 + static_cast<uint32_t>(br_.Read(r, kLen.bits[s]));
    } else if (sym == 258) {
      if (last_length == 0) continue;
      length = last_length;
      dist = d0;
    } else {
      special = sym;  // end of block or a filter record, handled below
      break;
    }
    last_length = length;

    if (!w.Copy(length, dist)) {
      st = DecodeStatus::kBadData;
      break;
    }
  }

  br_.Give(r);
  win_.Give(w);
  old_dist_[0] = d0;
  old_dist_[1] = d1;
  old_dist_[2] = d2;
  old_dist_[3] = d3;
  last_length_ = last_length;
  if (st != DecodeStatus::kOk || special < 0) return st;
  if (br_.Overrun()) return StreamStatus();
  return special == 256 ? EndOfBlock(step) : ReadLzFilter();
}

DecodeStatus Rar29Decoder::ReadLzFilter() {
  uint8_t flags = static_cast<uint8_t>(br_.Read(8));
  uint32_t n = (flags & 7u) + 1;
  if (n == 7) {
    n = br_.Read32(8) + 7;
  } else if (n == 8) {
    n = br_.Read32(16);
  }
  if (n == 0) return DecodeStatus::kBadData;
  if (!record_) {
    record_.reset(new (std::nothrow) uint8_t[0x10000]);
    if (!record_) return DecodeStatus::kNoMemory;
  }
  uint8_t* rec = record_.get();
  for (uint32_t i = 0; i < n; ++i) rec[i] = static_cast<uint8_t>(br_.Read(8));
  if (br_.Overrun()) return StreamStatus();
  return filters_.ParseRecord(flags, rec, n, pos());
}

DecodeStatus Rar29Decoder::ReadPpmFilter() {
  int flags = ppm_.DecodeChar();
  if (flags < 0) return StreamStatus();
  int n = (flags & 7) + 1;
  if (n == 7) {
    int c = ppm_.DecodeChar();
    if (c < 0) return StreamStatus();
    n = c + 7;
  } else if (n == 8) {
    int hi = ppm_.DecodeChar();
    int lo = hi < 0 ? -1 : ppm_.DecodeChar();
    if (lo < 0) return StreamStatus();
    n = hi * 256 + lo;
  }
  if (n == 0) return DecodeStatus::kBadData;
  if (!record_) {
    record_.reset(new (std::nothrow) uint8_t[0x10000]);
    if (!record_) return DecodeStatus::kNoMemory;
  }
  uint8_t* rec = record_.get();
  for (int i = 0; i < n; ++i) {
    int c = ppm_.DecodeChar();
    if (c < 0) return StreamStatus();
    rec[i] = static_cast<uint8_t>(c);
  }
  return filters_.ParseRecord(static_cast<uint8_t>(flags), rec, static_cast<size_t>(n), pos());
}

DecodeStatus Rar29Decoder::DecodePpm(Step* step) {
  int c = ppm_.DecodeChar();
  if (c < 0) return StreamStatus();
  if (c != esc_) {
    win_.Put(static_cast<uint8_t>(c));
    return DecodeStatus::kOk;
  }
  int n = ppm_.DecodeChar();
  if (n < 0) return StreamStatus();
  switch (n) {
    case 0:
      return ReadTables();
    case 1:
      win_.Put(static_cast<uint8_t>(esc_));
      return DecodeStatus::kOk;
    case 2:
      *step = Step::kEndOfFile;
      return DecodeStatus::kOk;
    case 3:
      return ReadPpmFilter();
    case 4: {
      uint32_t dist = 0;
      for (int i = 0; i < 3; ++i) {
        int d = ppm_.DecodeChar();
        if (d < 0) return StreamStatus();
        dist = (dist << 8) | static_cast<uint32_t>(d);
      }
      int l = ppm_.DecodeChar();
      if (l < 0) return StreamStatus();
      return win_.Copy(static_cast<uint32_t>(l) + 32, dist + 2) ? DecodeStatus::kOk
                                                                : DecodeStatus::kBadData;
    }
    case 5: {
      int l = ppm_.DecodeChar();
      if (l < 0) return StreamStatus();
      return win_.Copy(static_cast<uint32_t>(l) + 4, 1) ? DecodeStatus::kOk
                                                        : DecodeStatus::kBadData;
    }
    default:
      // Not produced by any packer; refuse rather than guess.
      return DecodeStatus::kBadData;
  }
}

DecodeStatus Rar29Decoder::WriteOut(const uint8_t* p, size_t n, uint64_t at) {
  // Bytes decoded past the output limit are never delivered.
  if (at >= out_end_) return DecodeStatus::kOk;
  if (n > out_end_ - at) n = static_cast<size_t>(out_end_ - at);
  if (n != 0 && !sink_->Write(p, n)) return DecodeStatus::kWriteError;
  return DecodeStatus::kOk;
}

DecodeStatus Rar29Decoder::WriteRaw(uint64_t upto) {
  while (written_ < upto) {
    size_t n;
    const uint8_t* p = win_.Span(written_, upto, &n);
    DecodeStatus st = WriteOut(p, n, written_);
    if (st != DecodeStatus::kOk) return st;
    written_ += n;
  }
  return DecodeStatus::kOk;
}

DecodeStatus Rar29Decoder::ApplyFilter() {
  Filter29Instance f = filters_.Front();
  filters_.PopFront();
  if (!filter_buf_) {
    filter_buf_.reset(new (std::nothrow) uint8_t[2 * size_t{kFilter29MaxLength}]);
    if (!filter_buf_) return DecodeStatus::kNoMemory;
  }
  uint8_t* a = filter_buf_.get();
  uint8_t* b = a + kFilter29MaxLength;
  win_.CopyOut(f.pos, f.length, a);

  uint32_t file_offset = static_cast<uint32_t>(f.pos - member_start_);
  uint8_t* data = a;
  for (;;) {
    uint8_t* scratch = data == a ? b : a;
    uint8_t* result;
    DecodeStatus st = RunFilter29(f, data, f.length, file_offset, scratch, &result);
    if (st != DecodeStatus::kOk) return st;
    data = result;
    if (!filters_.HasPending()) break;
    const Filter29Instance& next = filters_.Front();
    if (next.pos != f.pos || next.length != f.length) break;
    f = next;
    filters_.PopFront();
  }
  DecodeStatus st = WriteOut(data, f.length, f.pos);
  written_ = f.pos + f.length;
  return st;
}

// Delivers decoded bytes, applying each pending filter once its whole range is
// decoded. With `final`, everything decoded goes out; a filter that starts inside
// the member but cannot be completed is bad data.
DecodeStatus Rar29Decoder::Flush(bool final) {
  while (filters_.HasPending()) {
    const Filter29Instance& f = filters_.Front();
    if (f.pos < written_) return DecodeStatus::kBadData;  // overlaps bytes already out
    if (final && (f.pos >= out_end_ || f.pos >= pos())) {
      filters_.PopFront();  // lies wholly past the output: nothing to filter
      continue;
    }
    DecodeStatus st = WriteRaw(f.pos < pos() ? f.pos : pos());
    if (st != DecodeStatus::kOk) return st;
    if (pos() < f.pos + f.length) {
      if (final) return DecodeStatus::kBadData;
      return DecodeStatus::kOk;
    }
    st = ApplyFilter();
    if (st != DecodeStatus::kOk) return st;
  }
  return WriteRaw(pos());
}

}  // namespace

DecodeStatus CreateRar29Decoder(const DecoderParams& params, std::unique_ptr<Decoder>* out) {
  out->reset();
  uint64_t size = kMinWindow;
  while (size < params.dict_size && size < kMaxWindow) size <<= 1;
  std::unique_ptr<Rar29Decoder> dec(new (std::nothrow) Rar29Decoder);
  if (!dec || !dec->Allocate(static_cast<size_t>(size))) return DecodeStatus::kNoMemory;
  out->reset(dec.release());
  return DecodeStatus::kOk;
}

}  // namespace rarlib
