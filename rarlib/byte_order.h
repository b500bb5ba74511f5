// Little-endian loads and stores of 16- and 32-bit values at any alignment, the
// byte order of every RAR structure and filter field.
#ifndef RARLIB_BYTE_ORDER_H_
#define RARLIB_BYTE_ORDER_H_

#include <cstdint>

namespace rarlib {

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8);
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace rarlib

#endif  // RARLIB_BYTE_ORDER_H_
