// The C header record (RARHeaderDataEx) of a member.
#ifndef RARLIB_HEADER_RECORD_H_
#define RARLIB_HEADER_RECORD_H_

#include "rarlib/member.h"
#include "rarlib/rar.h"

namespace rarlib {

// Fills every field of `out` from `m`: a name longer than the record holds is
// cut, never inside a surrogate pair; sizes of 4 GiB or more are split into
// low and high halves; the dictionary size is in KiB, saturated; Damage tells
// a damaged header and data cut short.
void FillHeaderRecord(const Member& m, RARHeaderDataEx* out);

}  // namespace rarlib

#endif  // RARLIB_HEADER_RECORD_H_
