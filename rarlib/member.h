// What the handle knows about a member: its first header, where its packed
// data lies across volumes, the checks of its whole data, and where the walk
// goes on once the member is done.
#ifndef RARLIB_MEMBER_H_
#define RARLIB_MEMBER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rarlib/block.h"
#include "rarlib/rar.h"
#include "rarlib/volume_set.h"

namespace rarlib {

struct Member {
  Block header;              // the first part's header
  std::vector<Part> parts;   // packed data, across volumes
  int parts_error = 0;       // ERAR_* when the parts could not all be found
  bool has_crc = false;      // the whole member's checks (from its last part)
  uint32_t crc = 0;
  uint32_t hash_type = RAR_HASH_NONE;
  uint8_t hash[32] = {};
  size_t volume = 0;         // where the header is
  uint64_t ordinal = 0;      // file headers met up to and including this one
  bool body = false;         // met in the walk over the archive's body (WalkState::body)
  size_t stand_volume = 0;   // where the handle stands once the member is done
  uint64_t stand_pos = 0;
};

}  // namespace rarlib

#endif  // RARLIB_MEMBER_H_
