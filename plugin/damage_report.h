// Diagnostics about what the engine read past while the list pass walked an archive:
// a member header kept despite a failed checksum, member data cut short, decoy
// signatures before the archive, damaged main or end headers, an archive that ends
// inside a header, a stream member whose stored name is empty or cannot be decoded;
// and, at extraction, a member delivered although its output and its header
// disagree. Each finding is one Diag-level record (ublDiag) naming the archive,
// the member where there is one, and what was wrong; hosts that do not raise the level
// see none of them.
#pragma once

#include <cstdint>

#include "rarlib/rar.h"

struct DamageReport {
  const char* archive = nullptr;  // UTF-8 path, as the records name it
  int32_t members = 0;            // member records written
  int32_t beyond = 0;             // damaged members past the record limit
};

// Reports the damage the engine marked in `header`, the member at `position`.
void reportMemberDamage(DamageReport* report, int32_t position, const RARHeaderDataEx& header);

// Reports how the output of the member just extracted (by `function`) departs
// from what its header declares, one record per finding: more or fewer bytes
// than declared, stored data cut at the declared size, a size marked unknown,
// encrypted bytes delivered as stored, a solid member decoded on after an
// earlier member failed. Nothing when the extraction failed (`rc` non-zero).
void reportMemberOutput(const char* function, const char* archive, int32_t position,
                        const char16_t* member, RARHANDLE handle, int rc);

// Reports what the engine noted for the whole archive once the walk has ended, and
// how many damaged members went unnamed. `lastMember` is the name of the last member
// read, or null when none was.
void reportArchiveNotes(DamageReport* report, RARHANDLE handle, const char16_t* lastMember);
