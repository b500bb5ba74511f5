/*
 * Computes BLAKE2sp-256 on top of a BLAKE2s compression function. Blake2sp deals 64-byte blocks to
 * its leaves one stripe at a time, with one block per leaf in each stripe. It compresses whole
 * stripes through the stripes_ function chosen at construction, and buffers the tail that may hold
 * some leaf's last block. Final resumes each leaf as a Blake2s from the stripe state, feeds it the
 * buffered bytes, and hashes the leaf digests with a root Blake2s.
 */
#include "rarlib/crypto/blake2sp.h"

#include <cstring>

#include "rarlib/byte_order.h"

namespace rarlib {
namespace blake2 {
namespace {

// n must be 1 to 31, because a shift by 32 is undefined; the callers here pass only 16, 12, 8 and
// 7.
inline uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// The chain value of a BLAKE2sp node. Parameter block: digest 32, key 0,
// fanout 8, depth 2, leaf length 0, node offset, node depth, inner length 32,
// no salt or personalisation.
void InitialChain(uint32_t h[8], uint32_t node_offset, uint8_t node_depth) {
  std::memcpy(h, kIv, sizeof kIv);
  h[0] ^= 32u | (8u << 16) | (2u << 24);
  h[2] ^= node_offset;
  h[3] ^= static_cast<uint32_t>(node_depth) << 16 | (32u << 24);
}

}  // namespace

void CompressBlock(uint32_t h[8], const uint8_t block[64], uint64_t counter, bool last,
                   bool last_node) {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  // The counter is the byte count including this block, split into low and high words.
  v[12] ^= static_cast<uint32_t>(counter);
  v[13] ^= static_cast<uint32_t>(counter >> 32);
  // The final-block flag inverts v[14]; the last-node flag inverts v[15], and only together with
  // it.
  if (last) {
    v[14] = ~v[14];
    if (last_node) v[15] = ~v[15];
  }
  auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

void StripesScalar(uint32_t h[8][8], const uint8_t* data, size_t stripes, uint64_t counter) {
  for (size_t s = 0; s < stripes; ++s) {
    // Every leaf has taken the same number of bytes, so all leaves share one counter. It is raised
    // before compressing because it counts the block in hand.
    counter += kBlock;
    for (int i = 0; i < kLeaves; ++i) CompressBlock(h[i], data + i * kBlock, counter, false, false);
    data += kStripe;
  }
}

}  // namespace blake2

using blake2::kBlock;
using blake2::kLeaves;
using blake2::kStripe;

void Blake2s::Init(uint32_t node_offset, uint8_t node_depth, bool last_node) {
  blake2::InitialChain(h_, node_offset, node_depth);
  counter_ = 0;
  buf_len_ = 0;
  last_node_ = last_node;
}

void Blake2s::Resume(const uint32_t h[8], uint64_t counted, bool last_node) {
  std::memcpy(h_, h, sizeof h_);
  counter_ = counted;
  buf_len_ = 0;
  last_node_ = last_node;
}

// The last block is held back until Final, which must mark it as last.
void Blake2s::Update(const uint8_t* data, size_t n) {
  if (n == 0) return;
  if (buf_len_ > 0) {
    size_t take = kBlock - buf_len_ < n ? kBlock - buf_len_ : n;
    std::memcpy(buf_ + buf_len_, data, take);
    buf_len_ += take;
    data += take;
    n -= take;
    if (n == 0) return;
    // The buffered block is compressed only once more input is known to follow, so it cannot be
    // the last block.
    counter_ += kBlock;
    blake2::CompressBlock(h_, buf_, counter_, false, false);
    buf_len_ = 0;
  }
  // The test is strictly greater, so a final whole block stays buffered for Final; for example, n
  // = 128 compresses 64 bytes and buffers 64.
  while (n > kBlock) {
    counter_ += kBlock;
    blake2::CompressBlock(h_, data, counter_, false, false);
    data += kBlock;
    n -= kBlock;
  }
  std::memcpy(buf_, data, n);
  buf_len_ = n;
}

void Blake2s::Final(uint8_t out[32]) {
  counter_ += buf_len_;
  std::memset(buf_ + buf_len_, 0, kBlock - buf_len_);
  blake2::CompressBlock(h_, buf_, counter_, true, last_node_);
  for (int i = 0; i < 8; ++i) StoreLe32(out + 4 * i, h_[i]);
}

bool Blake2sp::Supported(Blake2spCode code) {
  switch (code) {
    case Blake2spCode::kAvx2: return blake2::Avx2Available();
    case Blake2spCode::kAvx512: return blake2::Avx512Available();
    default: return true;
  }
}

Blake2sp::Blake2sp(Blake2spCode code) {
  for (int i = 0; i < kLeaves; ++i) blake2::InitialChain(h_[i], static_cast<uint32_t>(i), 0);
  stripes_ = blake2::StripesScalar;
  // kBest takes AVX-512 when present and otherwise tries AVX2. A requested code that the CPU lacks
  // leaves the scalar function in place.
  if (code == Blake2spCode::kBest && blake2::Avx512Available()) code = Blake2spCode::kAvx512;
  if (code == Blake2spCode::kBest) code = Blake2spCode::kAvx2;
  if (code == Blake2spCode::kAvx512 && blake2::Avx512Available()) stripes_ = blake2::StripesAvx512;
  if (code == Blake2spCode::kAvx2 && blake2::Avx2Available()) stripes_ = blake2::StripesAvx2;
}

void Blake2sp::Compress(const uint8_t* data, size_t stripes) {
  stripes_(h_, data, stripes, leaf_bytes_);
  leaf_bytes_ += stripes * kBlock;
}

void Blake2sp::Update(const uint8_t* data, size_t n) {
  while (n > 0) {
    if (buf_len_ == 0) {
      // Straight from the caller's bytes, all stripes with enough after them.
      if (n > kStripe + kHeld) {
        // The -1 keeps at least kHeld + 1 bytes after the compressed stripes, so the last leaf
        // still has data to come. With 64-byte blocks and eight leaves (kStripe 512, kHeld 448), n
        // = 1000 gives (1000 - 449) / 512 = 1 stripe, leaving 488 bytes buffered.
        const size_t stripes = (n - kHeld - 1) / kStripe;
        Compress(data, stripes);
        data += stripes * kStripe;
        n -= stripes * kStripe;
      }
      std::memcpy(buf_, data, n);
      buf_len_ = n;
      return;
    }
    const size_t take = sizeof buf_ - buf_len_ < n ? sizeof buf_ - buf_len_ : n;
    std::memcpy(buf_ + buf_len_, data, take);
    buf_len_ += take;
    data += take;
    n -= take;
    size_t done = 0;
    while (done + kStripe <= buf_len_ && buf_len_ - done - kStripe + n > kHeld) done += kStripe;
    if (done > 0) {
      Compress(buf_, done / kStripe);
      // The remaining bytes move to the front, so stripes stay aligned at offset 0.
      std::memmove(buf_, buf_ + done, buf_len_ - done);
      buf_len_ -= done;
    }
  }
}

void Blake2sp::Final(uint8_t out[32]) {
  // The buffered bytes hold every leaf's last block, and for some leaves the
  // block before it.
  uint8_t digests[kLeaves * 32];
  for (int i = 0; i < kLeaves; ++i) {
    Blake2s leaf;
    leaf.Resume(h_[i], leaf_bytes_, i == kLeaves - 1);
    // Leaf i's blocks sit at i * kBlock and one stripe later; a short final piece feeds a partial
    // block.
    for (size_t at = i * kBlock; at < buf_len_; at += kStripe) {
      leaf.Update(buf_ + at, buf_len_ - at < kBlock ? buf_len_ - at : kBlock);
    }
    leaf.Final(digests + 32 * i);
  }
  Blake2s root;
  // The root is node 0 at depth 1 and the only node on its level.
  root.Init(0, 1, true);
  root.Update(digests, sizeof digests);
  root.Final(out);
}

}  // namespace rarlib
