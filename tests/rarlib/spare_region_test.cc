// The spare region a thread keeps between windows: a thread's next window comes
// from it without a new mapping, with the run's bytes intact as it grows; what a
// thread keeps is bounded, and it is unmapped when the thread ends.
#include "rarlib/unpack/spare_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "rarlib/unpack/lz_window.h"
#include "rarlib/unpack/ppm_suballoc.h"

namespace rarlib {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Fills a window of `size` (grown from 2 MiB, as a decoder does) with a
// pattern and checks it back; false on any failure.
bool FillGrowingWindow(size_t size, uint8_t first) {
  LzWindow w;
  if (!w.Resize(2 * kMiB, true)) return false;
  uint8_t x = first;
  for (size_t at = 0; at < size - 1; ++at) {
    if (at + 1 >= w.size() && !w.Resize(std::min(size, 2 * w.size()), true)) return false;
    w.Put(x);
    x = static_cast<uint8_t>(x * 5 + 1);
  }
  std::vector<uint8_t> back(size - 1);
  w.CopyOut(0, back.size(), back.data());
  x = first;
  for (uint8_t b : back) {
    if (b != x) return false;
    x = static_cast<uint8_t>(x * 5 + 1);
  }
  return true;
}

// Whether `p` lies in any mapping of the process.
bool Mapped(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    found = std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && lo <= at && at < hi;
  }
  std::fclose(f);
  return found;
}

TEST(SpareRegion, NextWindowOnTheThreadMapsNothing) {
  if (kSpareRegionLimit == 0) GTEST_SKIP() << "this process keeps no spare";
  DropSpareRegion();
  const uint64_t start = RegionsMapped();
  ASSERT_TRUE(FillGrowingWindow(12 * kMiB, 3));
  const uint64_t first = RegionsMapped() - start;
  EXPECT_GE(first, 1u);
  EXPECT_EQ(SpareRegionSize(), 12 * kMiB);
  // Windows of every size up to the spare's, their bytes intact: none maps.
  for (size_t size : {2 * kMiB, 5 * kMiB, 12 * kMiB}) {
    ASSERT_TRUE(FillGrowingWindow(size, static_cast<uint8_t>(size >> 20)));
    EXPECT_EQ(RegionsMapped() - start, first) << size;
  }
  // A larger one grows the spare (moving its pages) only in its steps past the
  // spare's size, 16 and 20 MiB, and that stays.
  ASSERT_TRUE(FillGrowingWindow(20 * kMiB, 9));
  EXPECT_EQ(RegionsMapped() - start, first + 2);
  EXPECT_EQ(SpareRegionSize(), 20 * kMiB);
  DropSpareRegion();
}

TEST(SpareRegion, WhatAThreadKeepsIsBoundedAndEndsWithIt) {
  if (kSpareRegionLimit == 0) GTEST_SKIP() << "this process keeps no spare";
  DropSpareRegion();
  // Above the limit: unmapped when released.
  Region big = TakeRegion(kSpareRegionLimit + 1);
  ASSERT_NE(big.base, nullptr);
  ReturnRegion(big);
  EXPECT_EQ(SpareRegionSize(), 0u);
  EXPECT_FALSE(Mapped(big.base));
  // Of two, the larger stays; the other is unmapped.
  Region a = TakeRegion(4 * kMiB), b = TakeRegion(8 * kMiB);
  ASSERT_TRUE(a.base != nullptr && b.base != nullptr);
  ReturnRegion(b);
  ReturnRegion(a);
  EXPECT_EQ(SpareRegionSize(), 8 * kMiB);
  EXPECT_FALSE(Mapped(a.base));
  EXPECT_TRUE(Mapped(b.base));
  DropSpareRegion();
  // Each thread has its own, unmapped when the thread ends.
  const uint8_t* kept = nullptr;
  std::thread t([&kept] {
    if (!FillGrowingWindow(6 * kMiB, 1)) return;
    const Region r = TakeRegion(1);  // the spare the window left
    if (Mapped(r.base)) kept = r.base;
    ReturnRegion(r);
  });
  t.join();
  ASSERT_NE(kept, nullptr) << "the thread mapped no window of its own";
  EXPECT_EQ(SpareRegionSize(), 0u) << "another thread's spare";
  EXPECT_FALSE(Mapped(kept)) << "the ended thread's spare is still mapped";
}

// A PPMd heap takes the spare a window left, and the bytes it relies on being
// zero (before the heap and after its end) are, whatever the window wrote there.
TEST(SpareRegion, PpmdHeapsTakeTheSpareWithTheirMarksCleared) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "this build keeps PPMd heaps on the sanitizer's heap";
#endif
  if (kSpareRegionLimit == 0) GTEST_SKIP() << "this process keeps no spare";
  DropSpareRegion();
  ASSERT_TRUE(FillGrowingWindow(8 * kMiB, 0x5A));
  const uint64_t start = RegionsMapped();
  for (uint32_t size : {6u << 20, 3u << 20}) {
    PpmSubAllocator a;
    ASSERT_TRUE(a.Allocate(size));
    EXPECT_EQ(RegionsMapped(), start) << size;
    std::vector<uint8_t> marks;
    for (uint32_t r = 0; r < PpmSubAllocator::kHeapBase; ++r) marks.push_back(a.mem[r]);
    for (uint32_t r = a.heap_end(); r < a.heap_end() + 2 * PpmSubAllocator::kUnit; ++r) {
      marks.push_back(a.mem[r]);
    }
    EXPECT_EQ(marks, std::vector<uint8_t>(marks.size(), 0)) << size;
    for (uint32_t r = 0; r < a.heap_end(); r += 4096) a.mem[r] = 0xEE;  // leave it dirty
  }
  DropSpareRegion();
}

}  // namespace
}  // namespace rarlib
