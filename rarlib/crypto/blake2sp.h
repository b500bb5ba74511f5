// BLAKE2sp-256: eight BLAKE2s leaves over 64-byte blocks dealt round-robin, and
// a BLAKE2s root over the eight leaf digests. The RAR 5 data hash.
#ifndef RARLIB_CRYPTO_BLAKE2SP_H_
#define RARLIB_CRYPTO_BLAKE2SP_H_

#include <cstddef>
#include <cstdint>

#include "rarlib/crypto/blake2s_core.h"

namespace rarlib {

// One BLAKE2s-256 instance in a tree (no key, no salt, no personalisation).
class Blake2s {
 public:
  // `node_offset` and `node_depth` place the instance in the BLAKE2sp tree;
  // `last_node` marks the right-most node of its level.
  void Init(uint32_t node_offset, uint8_t node_depth, bool last_node);
  // Continues an instance whose chain value is `h` after its first `counted`
  // bytes (a multiple of 64, none of them the last block) were compressed.
  void Resume(const uint32_t h[8], uint64_t counted, bool last_node);
  void Update(const uint8_t* data, size_t n);
  void Final(uint8_t out[32]);

 private:
  uint32_t h_[8];
  uint64_t counter_;
  uint8_t buf_[64];
  size_t buf_len_;
  bool last_node_;
};

// Which compression code a Blake2sp runs. Every choice gives the same digests.
enum class Blake2spCode {
  kBest,    // the fastest the CPU runs, decided once (thread safe)
  kScalar,  // portable C++
  kAvx2,    // the eight leaves in the eight lanes of AVX2 registers
  kAvx512,  // the same lanes with AVX-512VL's rotate and registers
};

class Blake2sp {
 public:
  // A code the CPU cannot run (see Supported) gives kScalar.
  explicit Blake2sp(Blake2spCode code = Blake2spCode::kBest);
  static bool Supported(Blake2spCode code);

  // Any split of the input gives the digest of the whole; `data` needs no
  // alignment and may be null when n is 0.
  void Update(const uint8_t* data, size_t n);
  void Final(uint8_t out[32]);

 private:
  // Whole stripes are compressed as soon as every leaf is known to receive
  // data after them: more than kHeld bytes must follow a stripe, so its blocks
  // are never a leaf's last. At most kStripe + kHeld bytes stay buffered.
  static constexpr size_t kHeld = blake2::kStripe - blake2::kBlock;

  void Compress(const uint8_t* data, size_t stripes);

  uint32_t h_[blake2::kLeaves][8];  // chain value of each leaf
  uint64_t leaf_bytes_ = 0;         // bytes compressed into each leaf
  uint8_t buf_[2 * blake2::kStripe];
  size_t buf_len_ = 0;
  blake2::StripeFunction stripes_;
};

}  // namespace rarlib

#endif  // RARLIB_CRYPTO_BLAKE2SP_H_
