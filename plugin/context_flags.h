// The slots of ArchContext::flags, by what each one tells the host. Only the cursor
// writes them (see plugin/cursor.h); the public header documents their values.
#pragma once

#include <cstddef>

enum ContextFlag : size_t {
  kFlagDescribing = 0,      // 1 while a member of an open archive is described
  kFlagDescribingToo = 1,   // the same value again, for hosts that read this slot
  kFlagZero2 = 2,           // always 0
  kFlagZero3 = 3,           // always 0
  kFlagHostOwned = 4,       // never written
  kFlagEncrypted = 5,       // the current member is encrypted
  kFlagSigned = 6,          // the archive carries authenticity information
  kFlagZero7 = 7,           // always 0
  kFlagNoMember = 8,        // the archive has no member
  kFlagSlots = 9,
};
