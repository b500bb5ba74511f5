// The PPMd sub-allocator on its own: blocks come from inside the heap until it is
// full, freed blocks are reused, and a heap whose free-list links have been
// overwritten with arbitrary bytes (what a hostile model can do) never makes it
// touch memory outside its buffer or loop.
#include "rarlib/unpack/ppm_suballoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace rarlib {
namespace {

constexpr uint32_t kHeap = 64 << 10;

TEST(PpmSubAllocator, HandsOutDisjointBlocksUntilFullAndReusesFreedOnes) {
  PpmSubAllocator a;
  ASSERT_TRUE(a.Allocate(kHeap));
  a.Restart();
  std::set<uint32_t> seen;
  uint32_t got = 0, units = 0;
  for (uint32_t n = 1;; n = n % 128 + 1) {
    uint32_t b = a.AllocUnits(n);
    if (b == 0) break;
    ASSERT_GE(b, PpmSubAllocator::kHeapBase);
    ASSERT_LE(b + n * PpmSubAllocator::kUnit, a.heap_end());
    ASSERT_TRUE(seen.insert(b).second) << "block handed out twice";
    ++got;
    units += n;
  }
  EXPECT_GT(units * PpmSubAllocator::kUnit, kHeap / 2) << got << " blocks";
  EXPECT_FALSE(a.fault);
  // A freed block of a size class comes back for that class.
  uint32_t any = *seen.begin();
  a.FreeUnits(any, 4);
  EXPECT_EQ(a.AllocUnits(4), any);
}

TEST(PpmSubAllocator, OverwrittenFreeListsStayInsideTheBuffer) {
  for (uint32_t trial = 1; trial <= 40; ++trial) {
    SCOPED_TRACE(trial);
    PpmSubAllocator a;
    ASSERT_TRUE(a.Allocate(kHeap));
    a.Restart();
    // Fill the heap, free every other block so every list has entries, then
    // overwrite the whole heap (links, marks and sizes) with noise.
    uint32_t blocks[4096];
    int nb = 0;
    for (uint32_t n = 1; nb < 4096; n = n % 37 + 1) {
      uint32_t b = a.AllocUnits(n);
      if (b == 0) break;
      blocks[nb++] = b | (n << 24);
    }
    for (int i = 0; i < nb; i += 2) a.FreeUnits(blocks[i] & 0xFFFFFF, blocks[i] >> 24);
    uint32_t x = trial * 2654435761u;
    for (uint32_t off = PpmSubAllocator::kHeapBase; off < a.heap_end(); ++off) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      // Mostly plausible offsets and marks, so the walks go somewhere.
      a.mem[off] = static_cast<uint8_t>(trial % 3 == 0 ? 0xFF : x >> 24);
    }
    // Any block (a bad one only faults where it is used), 0 or a fault will do;
    // what matters is that it ends and stays in bounds (the sanitizer build
    // checks every access).
    for (int i = 0; i < 2000 && !a.fault; ++i) {
      uint32_t n = 1 + (x = x * 1103515245u + 12345u) % 128;
      uint32_t b = i % 3 == 0 ? a.AllocContext() : a.AllocUnits(n);
      if (a.fault) break;
      if (b != 0 && i % 5 == 0) b = a.ExpandUnits(b, n < 128 ? n : 127);
      if (b != 0 && i % 7 == 0 && n > 1) b = a.ShrinkUnits(b, n, n / 2);
      if (b != 0 && i % 2 == 0) a.FreeUnits(b, n > 1 ? n / 2 : 1);
    }
  }
}

}  // namespace
}  // namespace rarlib
