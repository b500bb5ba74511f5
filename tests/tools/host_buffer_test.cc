// The harness's member buffer: large ones start on a huge-page boundary, a mapping
// is reused for every request that fits, and a reused buffer never shows bytes an
// earlier member left in it, wherever they lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tools/archost/host_buffer.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

TEST(HostBuffer, ReusesOneMappingAndNeverShowsEarlierBytes) {
  archost::HostBuffer b;
  constexpr size_t kBig = size_t{3} << 20;
  uint8_t* p = b.get(kBig);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u);
  EXPECT_TRUE(AllZero(p, kBig));
  std::fill(p, p + kBig, 0xAB);

  // Smaller requests reuse the mapping; each sees zeros over what it asked for.
  for (size_t n : {size_t{1000}, size_t{0}, size_t{2} << 20, kBig}) {
    uint8_t* q = b.get(n);
    ASSERT_EQ(q, p) << n;
    EXPECT_TRUE(AllZero(q, std::max<size_t>(n, 1))) << n;
    std::fill(q, q + std::max<size_t>(n, 1), 0xCD);
  }
  // A larger one maps anew, zero throughout.
  uint8_t* r = b.get(kBig + 1);
  ASSERT_NE(r, nullptr);
  EXPECT_GE(b.capacity(), kBig + 1);
  EXPECT_TRUE(AllZero(r, kBig + 1));

  // Small buffers are plain pages.
  archost::HostBuffer small;
  uint8_t* s = small.get(100);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(AllZero(s, 100));
}

}  // namespace
