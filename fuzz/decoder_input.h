// The input layout of fuzz_decoder, shared by the target and the writer of its
// starting inputs:
//   [0]  decoder: 15, 20, 29, 50 or 70 (value modulo 5)
//   [1]  dictionary: 2^(15 + value % 12) bytes (32 KiB .. 64 MiB)
//   then up to kMaxMembers members, one solid run decoded in turn:
//   [0..2] unpacked size, 24 bits little-endian; kUnknownSize means "unknown"
//          for RAR 5 and 7 (the member ends with its last block)
//   [3..5] packed length, 24 bits little-endian, cut to what the input holds
//   [6]    bit 0: the member continues the run (ignored for the first one)
//   packed bytes
#ifndef FUZZ_DECODER_INPUT_H_
#define FUZZ_DECODER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzdecoder {

constexpr int kVersions[5] = {15, 20, 29, 50, 70};
constexpr size_t kMaxMembers = 8;
constexpr uint32_t kUnknownSize = 0xFFFFFF;
constexpr size_t kMemberHeader = 7;

struct Member {
  uint32_t unpacked = 0;  // kUnknownSize: unknown
  bool solid = false;
  const uint8_t* packed = nullptr;
  size_t packed_size = 0;
};

struct Input {
  int version = 0;
  uint64_t dict_size = 0;
  std::vector<Member> members;
};

inline uint32_t Get24(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// False when the input is too short to name a decoder.
inline bool Parse(const uint8_t* data, size_t size, Input* out) {
  if (size < 2) return false;
  out->version = kVersions[data[0] % 5];
  out->dict_size = uint64_t{1} << (15 + data[1] % 12);
  out->members.clear();
  size_t pos = 2;
  while (out->members.size() < kMaxMembers && size - pos >= kMemberHeader) {
    Member m;
    m.unpacked = Get24(data + pos);
    size_t len = Get24(data + pos + 3);
    m.solid = (data[pos + 6] & 1) != 0 && !out->members.empty();
    pos += kMemberHeader;
    if (len > size - pos) len = size - pos;
    m.packed = data + pos;
    m.packed_size = len;
    pos += len;
    out->members.push_back(m);
  }
  return true;
}

// Writers for the starting inputs.
inline void Put24(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 3; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

inline void AppendMember(std::vector<uint8_t>* b, uint32_t unpacked, bool solid,
                         const uint8_t* packed, size_t n) {
  Put24(b, unpacked);
  Put24(b, uint32_t(n));
  b->push_back(solid ? 1 : 0);
  b->insert(b->end(), packed, packed + n);
}

}  // namespace fuzzdecoder

#endif  // FUZZ_DECODER_INPUT_H_
