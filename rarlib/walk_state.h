// Where the walk over an archive's blocks stands, as one value. A replay
// (catching a solid run up, reading a hard link's source again) copies it,
// walks elsewhere, and puts the copy back whole. The decoder state of a solid
// run is not part of it.
#ifndef RARLIB_WALK_STATE_H_
#define RARLIB_WALK_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "rarlib/block.h"
#include "rarlib/member.h"

namespace rarlib {

// A position in a volume set: the volume number in bits 48..63, the offset
// in that volume below.
inline int64_t VolumePosition(size_t volume, uint64_t offset) {
  return static_cast<int64_t>((static_cast<uint64_t>(volume) << 48) | offset);
}

// Where a member's header stands in the walk, and how many file headers came
// before it (which the RAR 1.5 solid rule counts).
struct WalkPoint {
  size_t volume = 0;
  uint64_t pos = 0;
  uint64_t files_before = 0;
  bool body = false;  // in the walk over the archive's body (WalkState::body)
};

struct WalkState {
  size_t volume = 0;         // the next block to read
  uint64_t pos = 0;
  uint64_t files_seen = 0;   // file headers met, for the RAR 1.5 solid rule
  int sticky_error = 0;      // the walk ended with this code
  // The walk reads the archive's own blocks, past its quick-open cache: the
  // second view, walked after the cache's view where the two disagree
  // (rarlib/quick_open.h).
  bool body = false;
  bool has_member = false;   // the walk stands on `member`
  Member member;
  // The first member of the current solid run (the last non-solid member met).
  bool run_known = false;
  WalkPoint run;
  // A member of the current run was described from a cache that differs from
  // the body, so what the run decodes may differ too.
  bool run_from_cache = false;
  // The member whose stream blocks may follow (rarlib/stream_name.h): the last
  // file member, until a service block that belongs to no file.
  bool owner_known = false;
  std::u16string owner;
  // The block the look-ahead past a member's service blocks stopped at, so the
  // walk does not read it twice.
  struct Peek {
    bool valid = false;
    size_t volume = 0;
    uint64_t pos = 0;
    Block block;
  } peeked;

  // A walk whose next block is the file header at `at`.
  static WalkState At(const WalkPoint& at) {
    WalkState s;
    s.volume = at.volume;
    s.pos = at.pos;
    s.files_seen = at.files_before;
    s.body = at.body;
    return s;
  }
};

}  // namespace rarlib

#endif  // RARLIB_WALK_STATE_H_
