// The range decoder of RAR's PPMd blocks (carry-less, 32-bit), and its mirror
// image for test fixtures: an encoder that runs the same arithmetic and emits
// the bytes the decoder will read.
//
// A symbol is decoded in three steps: Count(total) (or Count14 for a 2^14
// scale) gives the point the code falls on, the model finds the interval
// [lo, hi) holding it and calls Remove(lo, hi), then Normalize() takes in bytes
// until the range is wide again. A total of 0 or a range that collapses to 0
// (impossible with a consistent model) sets `fault`; reading past the packed
// data sets `overrun`, and the missing bytes read as 0. Both stay set until the
// next Start.
#ifndef RARLIB_UNPACK_PPM_RANGE_DECODER_H_
#define RARLIB_UNPACK_PPM_RANGE_DECODER_H_

#include <cstdint>
#include <vector>

namespace rarlib {

// Whole bytes from the packed stream, starting at a byte boundary. Returns -1 once
// the packed data is exhausted (the model treats a read past the end as bad data).
class PpmByteInput {
 public:
  virtual ~PpmByteInput() = default;
  virtual int NextByte() = 0;
};

class PpmRangeDecoder {
 public:
  // Starts decoding from `in` (kept, not owned): reads the 4-byte initial code.
  // False when the data ends first.
  bool Start(PpmByteInput* in) {
    in_ = in;
    out_ = nullptr;
    fault = overrun = false;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
    return !overrun;
  }
  // Test fixtures only: encodes instead, appending to `out` (kept, not owned).
  // The caller then picks each interval itself rather than using Count's answer.
  void StartEncoding(std::vector<uint8_t>* out) {
    in_ = nullptr;
    out_ = out;
    fault = overrun = false;
    low_ = 0;
    range_ = 0xFFFFFFFFu;
  }
  // Ends an encoding: the last four bytes.
  void FinishEncoding() {
    for (int i = 0; i < 4; ++i, low_ <<= 8) out_->push_back(static_cast<uint8_t>(low_ >> 24));
  }

  uint32_t Count(uint32_t total) {
    if (total == 0) {
      fault = true;
      return 0;
    }
    range_ /= total;
    if (range_ == 0) {
      fault = true;
      return total;
    }
    return (code_ - low_) / range_;
  }
  uint32_t Count14() {
    range_ >>= 14;
    if (range_ == 0) {
      fault = true;
      return kBinScale;
    }
    return (code_ - low_) / range_;
  }
  void Remove(uint32_t lo, uint32_t hi) {
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  void Normalize() {
    // Most calls find the range wide enough already.
    if ((low_ ^ (low_ + range_)) < kTop || range_ < kBot) Widen();
  }

  static constexpr uint32_t kBinScale = 1u << 14;

  bool fault = false;
  bool overrun = false;

 private:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBot = 1u << 15;

  // Shifts bytes in (or out, when encoding) until the range is wide again.
  void Widen();
  uint32_t NextByte() {
    int b = in_ ? in_->NextByte() : -1;
    if (b < 0) {
      overrun = true;
      return 0;
    }
    return static_cast<uint32_t>(b) & 0xFF;
  }

  PpmByteInput* in_ = nullptr;
  std::vector<uint8_t>* out_ = nullptr;
  uint32_t low_ = 0, code_ = 0, range_ = 0;
};

}  // namespace rarlib

#endif  // RARLIB_UNPACK_PPM_RANGE_DECODER_H_
