// Destinations for unpacked bytes, and the checksum taken on the way.
#ifndef RARLIB_SINKS_H_
#define RARLIB_SINKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "rarlib/file_io.h"
#include "rarlib/rar.h"
#include "rarlib/unpack/decoder.h"
#include "rarlib/work_meter.h"

namespace rarlib {

// Checks a member's unpacked bytes against what its header promises.
class DataCheck {
 public:
  virtual ~DataCheck() = default;
  virtual void Update(const uint8_t* data, size_t n) = 0;
  // True when the bytes seen match.
  virtual bool Matches() = 0;
  // After Matches answered false: true when the check could not be computed at
  // all (the system ran out of memory), which says nothing about the bytes.
  virtual bool Unchecked() const { return false; }
};

// CRC-32 (the zlib checksum) against an expected value.
class Crc32Check : public DataCheck {
 public:
  explicit Crc32Check(uint32_t expected) : expected_(expected) {}
  void Update(const uint8_t* data, size_t n) override;
  bool Matches() override { return crc_ == expected_; }
  uint32_t value() const { return crc_; }

 private:
  uint32_t expected_;
  uint32_t crc_ = 0;
};

// Drops everything.
class NullSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Writes to a destination file. With `keep_going`, a failed write is
// remembered (failed()) and the rest is dropped without stopping the decoder.
class FileSink : public ByteSink {
 public:
  explicit FileSink(OutputFile* file, bool keep_going = false)
      : file_(file), keep_going_(keep_going) {}
  bool Write(const uint8_t* data, size_t n) override {
    if (failed_) return keep_going_;
    if (file_->Write(data, n)) return true;
    failed_ = true;
    return keep_going_;
  }
  bool failed() const { return failed_; }

 private:
  OutputFile* file_;
  bool keep_going_;
  bool failed_ = false;
};

// Offers every block to the caller's data callback, and asks the caller's room
// callback (when set) where a block may be put directly.
class CallbackSink : public ByteSink {
 public:
  CallbackSink(RARDataCallback cb, void* user, RARRoomCallback room = nullptr)
      : cb_(cb), room_(room), user_(user) {}
  bool Write(const uint8_t* data, size_t n) override;
  uint8_t* Room(size_t n) override;
  bool aborted() const { return aborted_; }

 private:
  RARDataCallback cb_;
  RARRoomCallback room_;
  void* user_;
  bool aborted_ = false;
};

// Passes bytes on to `target` while counting them, feeding an optional check,
// and refusing anything beyond `limit`. With a meter, every byte offered beyond
// the `prepaid` ones (charged before decoding began) is charged to it first,
// and a block the meter refuses stops the decoder.
class CheckedSink : public ByteSink {
 public:
  CheckedSink(ByteSink* target, DataCheck* check, uint64_t limit, WorkMeter* meter = nullptr,
              uint64_t prepaid = 0)
      : target_(target), check_(check), limit_(limit), meter_(meter), prepaid_(prepaid) {}
  bool Write(const uint8_t* data, size_t n) override;
  // The target's room, for blocks within the limit.
  uint8_t* Room(size_t n) override;
  uint64_t written() const { return written_; }
  bool overflowed() const { return overflowed_; }
  bool target_failed() const { return target_failed_; }
  // The meter refused a block: the handle's work bound is reached.
  bool over_bound() const { return over_bound_; }

 private:
  ByteSink* target_;
  DataCheck* check_;
  uint64_t limit_;
  WorkMeter* meter_;
  uint64_t prepaid_;
  uint64_t written_ = 0;
  bool overflowed_ = false;
  bool over_bound_ = false;
  bool target_failed_ = false;
};

}  // namespace rarlib

#endif  // RARLIB_SINKS_H_
