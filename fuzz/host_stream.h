// A host's stream over bytes in memory, as a scanning engine hands one to
// ArchOpenStream: read, seek, length and tell work; everything else fails.
// With `lies`, length claims one byte more than there is.
#ifndef FUZZ_HOST_STREAM_H_
#define FUZZ_HOST_STREAM_H_

#include <cstdint>
#include <cstring>

#include "stream/abstract_stream.h"

class HostStream : public cAbstractStream {
 public:
  HostStream(const uint8_t* data, size_t size, bool lies) : data_(data), size_(size), lies_(lies) {}

  uint32_t open(uint32_t, uint32_t) override { return kFail; }
  uint32_t read(uint8_t* dest, int64_t count, int64_t* got) override {
    int64_t n = count < 0 ? 0 : count;
    if (n > int64_t(size_) - pos_) n = int64_t(size_) - pos_;
    if (n < 0) n = 0;
    if (n > 0) std::memcpy(dest, data_ + pos_, size_t(n));
    pos_ += n;
    *got = n;
    return 0;
  }
  uint32_t write(const uint8_t*, int64_t, int64_t*) override { return kFail; }
  uint32_t flush() override { return kFail; }
  uint32_t close() override { return kFail; }
  int64_t length() override { return int64_t(size_) + (lies_ ? 1 : 0); }
  uint32_t seek(int64_t offset, int32_t origin) override {
    const int64_t base = origin == FIO_SEEK_BEGIN ? 0 : origin == FIO_SEEK_CURRENT ? pos_ : int64_t(size_);
    if (offset < -base || base + offset > int64_t(size_)) return kFail;
    pos_ = base + offset;
    return 0;
  }
  int64_t tell() override { return pos_; }
  uint32_t truncate() override { return kFail; }
  uint32_t copyFromStream(cAbstractStream*, int64_t, int64_t*) override { return kFail; }
  void setMode(uint32_t m) override { mMode = m; }

 private:
  static constexpr uint32_t kFail = 0x80000002;
  const uint8_t* data_;
  size_t size_;
  bool lies_;
  int64_t pos_ = 0;
};

#endif  // FUZZ_HOST_STREAM_H_
