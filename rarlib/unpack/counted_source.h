// A pass-through source that counts the packed bytes a decoder has pulled and
// notes when the source has ended, so a decoder can tell whether a member came
// with any packed data and how much is left behind its bit position.
#ifndef RARLIB_UNPACK_COUNTED_SOURCE_H_
#define RARLIB_UNPACK_COUNTED_SOURCE_H_

#include <cstdint>

#include "rarlib/unpack/decoder.h"

namespace rarlib {

class CountedSource : public ByteSource {
 public:
  explicit CountedSource(ByteSource* src) : src_(src) {}
  int64_t Read(uint8_t* buf, size_t n) override {
    int64_t got = src_->Read(buf, n);
    if (got > 0) delivered_ += static_cast<uint64_t>(got);
    if (got <= 0) ended_ = true;
    return got;
  }
  uint64_t delivered() const { return delivered_; }
  bool any() const { return delivered_ != 0; }
  bool ended() const { return ended_; }

 private:
  ByteSource* src_;
  uint64_t delivered_ = 0;
  bool ended_ = false;
};

}  // namespace rarlib

#endif  // RARLIB_UNPACK_COUNTED_SOURCE_H_
