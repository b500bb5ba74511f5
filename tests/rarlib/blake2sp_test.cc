// Our BLAKE2sp, with each compression code forced, must give libb2's digests for
// every length, alignment and split of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rarlib/crypto/blake2s_core.h"
#include "rarlib/crypto/blake2sp.h"

#ifdef ARCUNPACK_HAVE_LIBB2
#include <blake2.h>
#endif

namespace {

using rarlib::Blake2sp;
using rarlib::Blake2spCode;

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : v) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(x >> 56);
  }
  return v;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string Reference(const uint8_t* p, size_t n) {
#ifdef ARCUNPACK_HAVE_LIBB2
  uint8_t d[32];
  if (blake2sp(d, p, nullptr, 32, n, 0) != 0) return "libb2 failed";
  return Hex(d, 32);
#else
  (void)p;
  (void)n;
  return "";
#endif
}

// Our digest of `p[0..n)` fed in pieces of the sizes `steps` gives in turn (the
// last one repeating), or in one piece when `steps` is empty.
std::string Ours(Blake2spCode code, const uint8_t* p, size_t n, std::vector<size_t> steps = {}) {
  Blake2sp h(code);
  if (steps.empty()) steps.push_back(n);
  for (size_t at = 0, k = 0; at < n; k = std::min(k + 1, steps.size() - 1)) {
    const size_t step = std::min(std::max<size_t>(steps[k], 1), n - at);
    h.Update(p + at, step);
    at += step;
  }
  h.Update(p + n, 0);
  uint8_t d[32];
  h.Final(d);
  return Hex(d, 32);
}

class Blake2spCodes : public testing::TestWithParam<Blake2spCode> {
 protected:
  void SetUp() override {
#ifndef ARCUNPACK_HAVE_LIBB2
    GTEST_SKIP() << "libb2 (libb2-dev) is not installed; no reference digests";
#endif
    if (!Blake2sp::Supported(GetParam())) GTEST_SKIP() << "this CPU cannot run the code";
  }
};

// Lengths around the block (64), the held tail (448), the stripe (512) and the
// buffer (1024), then large odd sizes; each at several misalignments.
TEST_P(Blake2spCodes, OneCallMatchesLibb2) {
  const std::vector<size_t> lengths = {0,   1,    63,   64,   65,   447,  448,  449,
                                       511, 512,  513,  959,  960,  961,  1023, 1024,
                                       1025, 1536, 4096, 4103, 65536, 100003,
                                       (1u << 20) + 333, (3u << 20) + 4095};
  const std::vector<uint8_t> data = Noise((4u << 20) + 64);
  for (size_t n : lengths) {
    for (size_t offset : {0, 1, 3, 31}) {
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(Ours(GetParam(), p, n), Reference(p, n)) << "length " << n << " offset " << offset;
    }
  }
}

// Splits that cross every boundary the buffering decides on.
TEST_P(Blake2spCodes, AnySplitMatchesLibb2) {
  const std::vector<uint8_t> data = Noise(300000);
  const std::vector<std::vector<size_t>> splits = {
      {1},                // byte by byte (short inputs only)
      {7, 63, 1, 500},    // small odd pieces
      {448, 1},           // exactly the held tail, then bytes
      {449, 512, 511},    // just past it
      {512},              // whole stripes
      {960, 1, 1023},     // fill the buffer to its limits
      {100, 65536},       // an unaligned start, then large pieces
      {3, 299997},        // a short prefix, then the rest at once
  };
  for (size_t n : {size_t{0}, size_t{65}, size_t{513}, size_t{961}, size_t{2049}, size_t{300000}}) {
    const std::string want = Reference(data.data(), n);
    for (const auto& split : splits) {
      if (split[0] == 1 && n > 4096) continue;
      ASSERT_EQ(Ours(GetParam(), data.data(), n, split), want)
          << "length " << n << " split starting " << split[0];
    }
  }
}

// A leaf's byte counter passes 2^32 only after 32 GiB of input, too much for a
// digest test, so the vector stripe code is compared with the scalar one on
// stripes whose counter crosses that point.
TEST(Blake2spStripes, CounterPastFourGiBPerLeafMatchesScalar) {
  const std::vector<uint8_t> data = Noise(4 * rarlib::blake2::kStripe);
  const uint64_t counter = (uint64_t{1} << 32) - 2 * rarlib::blake2::kBlock;
  uint32_t want[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) want[i][j] = rarlib::blake2::kIv[j] ^ (0x01010101u * (8 * i + j));
  uint32_t start[8][8];
  std::memcpy(start, want, sizeof start);
  rarlib::blake2::StripesScalar(want, data.data(), 4, counter);
  const struct {
    const char* name;
    bool supported;
    rarlib::blake2::StripeFunction stripes;
  } codes[] = {
      {"AVX2", rarlib::blake2::Avx2Available(), rarlib::blake2::StripesAvx2},
      {"AVX-512", rarlib::blake2::Avx512Available(), rarlib::blake2::StripesAvx512},
  };
  for (const auto& code : codes) {
    if (!code.supported) continue;
    uint32_t got[8][8];
    std::memcpy(got, start, sizeof got);
    code.stripes(got, data.data(), 4, counter);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << code.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forced, Blake2spCodes,
                         testing::Values(Blake2spCode::kScalar, Blake2spCode::kAvx2,
                                         Blake2spCode::kAvx512, Blake2spCode::kBest),
                         [](const testing::TestParamInfo<Blake2spCode>& info) {
                           switch (info.param) {
                             case Blake2spCode::kScalar: return std::string("Scalar");
                             case Blake2spCode::kAvx2: return std::string("Avx2");
                             case Blake2spCode::kAvx512: return std::string("Avx512");
                             default: return std::string("Best");
                           }
                         });

}  // namespace
