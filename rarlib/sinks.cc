/*
 * Implements the checksum update and the callback and checked sinks; CheckedSink meters, bounds
 * and counts each block and feeds the check before forwarding to its target.
 */
#include "rarlib/sinks.h"

#include "rarlib/crc32.h"

#include <algorithm>

namespace rarlib {

void Crc32Check::Update(const uint8_t* data, size_t n) { crc_ = Crc32(crc_, data, n); }

bool CallbackSink::Write(const uint8_t* data, size_t n) {
  if (cb_ == nullptr || n == 0) return true;
  // A negative callback result aborts and stops the decoder.
  if (cb_(user_, data, n) < 0) {
    aborted_ = true;
    return false;
  }
  return true;
}

uint8_t* CallbackSink::Room(size_t n) {
  return room_ != nullptr && cb_ != nullptr && n > 0 ? room_(user_, n) : nullptr;
}

uint8_t* CheckedSink::Room(size_t n) { return n <= limit_ - written_ ? target_->Room(n) : nullptr; }

bool CheckedSink::Write(const uint8_t* data, size_t n) {
  // Only bytes beyond the prepaid amount are charged: with prepaid 100, written 80 and n 50, 20
  // bytes remain prepaid and 30 are charged.
  if (meter_ != nullptr && n > prepaid_ - std::min(written_, prepaid_)) {
    const uint64_t extra = n - (prepaid_ - std::min(written_, prepaid_));
    if (!meter_->Charge(extra)) {
      over_bound_ = true;
      return false;
    }
  }
  if (n > limit_ - written_) {
    overflowed_ = true;
    return false;
  }
  // written_ grows before the target write, so a block the target fails is still counted and
  // checked.
  written_ += n;
  if (check_ != nullptr) check_->Update(data, n);
  if (!target_->Write(data, n)) {
    target_failed_ = true;
    return false;
  }
  return true;
}

}  // namespace rarlib
