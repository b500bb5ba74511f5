/*
 * A seeded generator chooses either libFuzzer's mutation of the whole input or one confined to the
 * fields of a single header found by the block walk. The mutated fields are spliced back with the
 * tail shifted, and the header's size field is rewritten.
 */
#include "fuzz/block_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fuzz/block_walk.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// Rewrites the header's own size field after it changed from `old_size` to
// `new_size` bytes, where the field keeps its width.
void FixSizeField(uint8_t* h, const fuzzblocks::Header& was, size_t new_size) {
  // The older format keeps the size in bytes 5-6, little-endian, written only for 7 to 0xFFFF.
  if (!was.rar5) {
    if (new_size >= 7 && new_size <= 0xFFFF) {
      h[5] = uint8_t(new_size);
      h[6] = uint8_t(new_size >> 8);
    }
    return;
  }
  // The RAR 5 size is a vint of up to four bytes at offset 4 and counts what follows it; a new
  // value too wide for the old width is left unwritten, so v = 35 with width 1 becomes the single
  // byte 0x23.
  size_t width = 0;
  while (width < 3 && (h[4 + width] & 0x80)) ++width;
  ++width;
  if (new_size < 4 + width) return;
  uint64_t v = new_size - 4 - width;
  if (v >> (7 * width)) return;
  for (size_t i = 0; i < width; ++i, v >>= 7) {
    h[4 + i] = uint8_t((v & 0x7F) | (i + 1 < width ? 0x80 : 0));
  }
}

}  // namespace

size_t MutateArchive(uint8_t* data, size_t size, size_t max_size, unsigned entropy) {
  std::minstd_rand rng(entropy);
  const std::vector<fuzzblocks::Header> headers = fuzzblocks::Walk(data, size, 256);
  if (headers.empty() || rng() % 2 == 0) {
    size = LLVMFuzzerMutate(data, size, max_size);
  } else {
    const fuzzblocks::Header& h = headers[rng() % headers.size()];
    const size_t skip = h.rar5 ? 4 : 2;
    // Mutation starts after the header CRC, 4 bytes in RAR 5 and 2 otherwise.
    const size_t from = h.start + skip, len = h.size - skip;
    const size_t tail = size - from - len;
    // Growth is capped at 64 bytes and at the room left.
    const size_t room = std::min<size_t>(max_size - size, 64);
    std::vector<uint8_t> fields(data + from, data + from + len);
    fields.resize(len + room);
    const size_t n = LLVMFuzzerMutate(fields.data(), len, len + room);
    // The tail moves first, with memmove since the ranges may overlap.
    std::memmove(data + from + n, data + from + len, tail);
    std::memcpy(data + from, fields.data(), n);
    size = size - len + n;
    FixSizeField(data + h.start, h, n + skip);
  }
  fuzzblocks::RepairCrcs(data, size);
  return size;
}
