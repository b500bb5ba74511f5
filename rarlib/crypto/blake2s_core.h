// The BLAKE2s constants and block compression shared by the scalar and the
// vector BLAKE2sp code. Internal to rarlib/crypto.
#ifndef RARLIB_CRYPTO_BLAKE2S_CORE_H_
#define RARLIB_CRYPTO_BLAKE2S_CORE_H_

#include <cstddef>
#include <cstdint>

namespace rarlib {
namespace blake2 {

inline constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr size_t kBlock = 64;
constexpr int kLeaves = 8;
constexpr size_t kStripe = kBlock * kLeaves;  // one block for each leaf

// Compresses one 64-byte block into `h`; `counter` is the byte count including
// this block, `last` and `last_node` set the finalisation flags.
void CompressBlock(uint32_t h[8], const uint8_t block[64], uint64_t counter, bool last,
                   bool last_node);

// Compresses `stripes` stripes of 512 bytes at `data` into the eight leaf states
// `h[leaf]`: block i of each stripe goes to leaf i, none as a last block.
// `counter` is every leaf's byte count before the first stripe.
using StripeFunction = void (*)(uint32_t h[8][8], const uint8_t* data, size_t stripes,
                                uint64_t counter);

void StripesScalar(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter);

// The eight leaves in the eight 32-bit lanes of AVX2 registers. Callable only
// on CPUs with AVX2 (Avx2Available).
void StripesAvx2(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter);
bool Avx2Available();

// The same with AVX-512VL's lane rotate and 32 registers. Callable only on CPUs
// with AVX-512F and AVX-512VL (Avx512Available).
void StripesAvx512(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter);
bool Avx512Available();

}  // namespace blake2
}  // namespace rarlib

#endif  // RARLIB_CRYPTO_BLAKE2S_CORE_H_
