#include "rarlib/unpack/ppm_range_decoder.h"

namespace rarlib {

void PpmRangeDecoder::Widen() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBot) return;
      range_ = (0u - low_) & (kBot - 1);
    }
    if (out_ != nullptr)
      out_->push_back(static_cast<uint8_t>(low_ >> 24));
    else
      code_ = (code_ << 8) | NextByte();
    range_ <<= 8;
    low_ <<= 8;
    if (range_ == 0) {  // cannot recover; a valid coder never gets here
      fault = true;
      return;
    }
  }
}

}  // namespace rarlib
