// The plain block headers of RAR 4 and RAR 5 archives held in memory, found by
// their size fields alone, and the repair of their checksums. Used by the
// structure-aware mutator (a change lands inside one header and its CRC is made
// right again) and by the replay of findings, so an input found in the fuzzing
// build mode (which ignores header checksums) takes the same path in a product
// build. Volume sets joined in one buffer are walked volume by volume; the walk
// of a volume stops at the first header it cannot follow and before headers
// that are encrypted.
#ifndef FUZZ_BLOCK_WALK_H_
#define FUZZ_BLOCK_WALK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzblocks {

struct Header {
  size_t start;  // first byte (the CRC field)
  size_t size;   // bytes of the header, CRC field included
  bool rar5;     // a 32-bit CRC over the rest; else RAR 4's low 16 bits
};

// Headers in order of appearance (at most `limit`).
std::vector<Header> Walk(const uint8_t* data, size_t size, size_t limit = 4096);

// Rewrites the CRC field of every header Walk finds; returns how many.
size_t RepairCrcs(uint8_t* data, size_t size);

}  // namespace fuzzblocks

#endif  // FUZZ_BLOCK_WALK_H_
