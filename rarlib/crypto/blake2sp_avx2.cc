// BLAKE2sp stripes on AVX2 and on AVX-512VL (the same eight lanes, with a lane
// rotate instruction and twice the registers). Only the functions here carry
// those instruction sets; the rest of the build stays baseline x86-64 and
// calls them only after the matching check answers true.
#include "rarlib/crypto/blake2s_core.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace rarlib {
namespace blake2 {

// g++ takes a target per region by pragma; clang (the fuzz and coverage builds)
// by an attribute applied to every function of the region.
namespace avx2 {
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define RARLIB_LANES_FUNCTION Stripes
#include "rarlib/crypto/blake2sp_lanes.inc"
#undef RARLIB_LANES_FUNCTION
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace avx2

namespace avx512 {
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif
#define RARLIB_LANES_FUNCTION Stripes
#define RARLIB_LANES_ROTATE 1
#include "rarlib/crypto/blake2sp_lanes.inc"
#undef RARLIB_LANES_ROTATE
#undef RARLIB_LANES_FUNCTION
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
}  // namespace avx512

void StripesAvx2(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter) {
  avx2::Stripes(h, data, stripes, counter);
}

void StripesAvx512(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter) {
  avx512::Stripes(h, data, stripes, counter);
}

bool Avx2Available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

bool Avx512Available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
  }();
  return available;
}

}  // namespace blake2
}  // namespace rarlib

#else

namespace rarlib {
namespace blake2 {

void StripesAvx2(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter) {
  StripesScalar(h, data, stripes, counter);
}
void StripesAvx512(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter) {
  StripesScalar(h, data, stripes, counter);
}
bool Avx2Available() { return false; }
bool Avx512Available() { return false; }

}  // namespace blake2
}  // namespace rarlib

#endif
