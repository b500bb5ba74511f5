// The decoding work one archive handle may do, and what it has done.
//
// Bound: the bytes decoded through a handle, from its open to its close (skips
// caught up, replays after a failed member, tests, extractions and link copies
// included), stay within an allowance plus twice the credit, where a member's
// credit is its declared unpacked size, granted once, when the walk first
// meets it. A member whose stored data cannot produce what it declares gets
// its packed size instead, a directory nothing, and a member of unknown size
// nothing: output beyond what members declare (a member of unknown size, a
// member producing more than it declares) is paid from the allowance. So an
// archive costs at most twice what it declares plus the allowance, however
// often a host skips, retries and re-extracts.
//
// Counting: decoding a member of known size is charged, before it starts, the
// most it can produce (its declared size; a stored member's packed size when
// smaller), so a try that fails early costs what it could have cost and no
// decoding starts that the bound could not pay for; bytes beyond that (a member
// of unknown size) are charged as they come.
#ifndef RARLIB_WORK_METER_H_
#define RARLIB_WORK_METER_H_

#include <cstdint>

namespace rarlib {

class WorkMeter {
 public:
  // The allowance per handle: 64 MiB.
  static constexpr uint64_t kDefaultAllowance = uint64_t{64} << 20;

  // Grants `bytes` of declared output (counted twice), saturating.
  void Credit(uint64_t bytes) {
    credit_ = Add(credit_, bytes);
  }
  // The bytes decoding may reach so far: allowance + 2 x credit, saturating.
  uint64_t limit() const { return Add(allowance_, Add(credit_, credit_)); }
  uint64_t decoded() const { return decoded_; }
  // Whether `n` more bytes stay within the limit.
  bool Allows(uint64_t n) const {
    const uint64_t cap = limit();
    return decoded_ <= cap && n <= cap - decoded_;
  }
  // Counts `n` decoded bytes; false (nothing counted) when they would go over
  // the limit.
  bool Charge(uint64_t n) {
    if (!Allows(n)) return false;
    decoded_ += n;
    return true;
  }
  // Lowered by tests to reach the limit cheaply; not reachable from rar.h.
  void set_allowance(uint64_t bytes) { allowance_ = bytes; }

 private:
  static uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

  uint64_t allowance_ = kDefaultAllowance;
  uint64_t credit_ = 0;
  uint64_t decoded_ = 0;
};

}  // namespace rarlib

#endif  // RARLIB_WORK_METER_H_
