// The output side shared by the RAR 1.5 and RAR 2.0 decoders: an LZ window whose
// member ends exactly at its declared size, delivered to the sink in chunks.
//
// BeginMember() fixes the member's end: Put and Copy never produce bytes past it
// (a match that crosses it is cut there). Decoded bytes go to the sink from
// Flush(); callers flush once per operation, which keeps unflushed bytes well
// inside the window (no operation produces more than kMaxOpBytes).
#ifndef RARLIB_LEGACY_MEMBER_OUTPUT_H_
#define RARLIB_LEGACY_MEMBER_OUTPUT_H_

#include <cstdint>

#include "rarlib/unpack/decoder.h"
#include "rarlib/unpack/lz_window.h"

namespace rarlib {

class MemberOutput {
 public:
  // Longest output of one decoder operation (match lengths stay far below this).
  static constexpr uint32_t kMaxOpBytes = 4096;

  // Allocates a window of `size` bytes (at least 64 KiB). False on no memory.
  bool Allocate(uint32_t size) {
    if (!win_.Resize(size)) return false;
    chunk_ = size / 2 < (256u << 10) ? size / 2 : (256u << 10);
    return true;
  }
  uint32_t size() const { return static_cast<uint32_t>(win_.size()); }

  // Forgets the run: the next member starts at position 0 with nothing to refer to.
  void ResetRun() { win_.ResetRun(); }

  // Starts a member of `unpacked` bytes delivered to `sink`. False when the run's
  // position would overflow.
  bool BeginMember(ByteSink* sink, uint64_t unpacked) {
    uint64_t pos = win_.position();
    if (unpacked > UINT64_MAX - pos) return false;
    sink_ = sink;
    end_ = pos + unpacked;
    flushed_ = pos;
    return true;
  }
  bool Done() const { return win_.position() >= end_; }
  uint64_t Position() const { return win_.position(); }

  void Put(uint8_t b) {
    if (win_.position() < end_) win_.Put(b);
  }
  // Appends `len` bytes copied from `dist` back. False for an invalid distance.
  bool Copy(uint32_t len, uint32_t dist) {
    uint64_t left = end_ - win_.position();
    return win_.Copy(len < left ? len : static_cast<size_t>(left), dist);
  }

  // Delivers what is pending when at least a chunk has gathered, or everything with
  // `final`. False when the sink refuses.
  bool Flush(bool final) {
    uint64_t pos = win_.position();
    if (!final && pos - flushed_ < chunk_) return true;
    while (flushed_ < pos) {
      size_t n;
      const uint8_t* p = win_.Span(flushed_, pos, &n);
      if (!sink_->Write(p, n)) return false;
      flushed_ += n;
    }
    return true;
  }

 private:
  LzWindow win_;
  uint32_t chunk_ = 0;
  uint64_t end_ = 0, flushed_ = 0;
  ByteSink* sink_ = nullptr;
};

}  // namespace rarlib

#endif  // RARLIB_LEGACY_MEMBER_OUTPUT_H_
