/*
 * Reverses three output transforms on a filtered range: 32-bit operands after E8 (and E9) bytes,
 * 24-bit fields of aligned words whose top byte is EB, and per-channel byte deltas. `file_offset`
 * places the range in the member, so position-based operands match wherever it lies.
 */
#include "rarlib/unpack/rar5_filters.h"

#include "rarlib/byte_order.h"

namespace rarlib {

void Rar5FilterE8(uint8_t* data, size_t n, uint32_t file_offset, bool e9) {
  constexpr uint32_t kFileSize = 1u << 24;
  size_t i = 0;
  while (i + 4 < n) {
    uint8_t x = data[i++];
    if (x != 0xE8 && !(e9 && x == 0xE9)) continue;
    // Position of the operand (i is already past the opcode), taken mod 2^24.
    uint32_t off = (static_cast<uint32_t>(i) + file_offset) & (kFileSize - 1);
    uint32_t addr = LoadLe32(data + i);
    if (addr & 0x80000000u) {
      if (((addr + off) & 0x80000000u) == 0) StoreLe32(data + i, addr + kFileSize);
    } else if (addr < kFileSize) {
      StoreLe32(data + i, addr - off);
    }
    i += 4;
  }
}

void Rar5FilterArm(uint8_t* data, size_t n, uint32_t file_offset) {
  for (size_t i = 0; i + 3 < n; i += 4) {
    if (data[i + 3] != 0xEB) continue;
    uint32_t v = static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                 static_cast<uint32_t>(data[i + 2]) << 16;
    v -= (file_offset + static_cast<uint32_t>(i)) / 4;
    data[i] = static_cast<uint8_t>(v);
    data[i + 1] = static_cast<uint8_t>(v >> 8);
    data[i + 2] = static_cast<uint8_t>(v >> 16);
  }
}

void Rar5FilterDelta(const uint8_t* in, uint8_t* out, size_t n, unsigned channels) {
  if (channels == 0) return;
  for (size_t ch = 0; ch < channels; ++ch) {
    uint8_t prev = 0;
    for (size_t j = ch; j < n; j += channels) {
      // The input holds each channel's bytes in a row and the output interleaves them: with 2
      // channels and n = 4, in[0] and in[1] go to out[0] and out[2].
      prev = static_cast<uint8_t>(prev - *in++);
      out[j] = prev;
    }
  }
}

}  // namespace rarlib
