#include "fuzz/block_walk.h"

#include <zlib.h>

#include <cstring>

namespace fuzzblocks {
namespace {

const uint8_t kSig4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
const uint8_t kSig5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

uint32_t Get16(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// Reads a vint at `*pos` below `end`; false when it does not end in time.
bool Vint(const uint8_t* d, size_t end, size_t* pos, uint64_t* v) {
  *v = 0;
  for (int shift = 0; *pos < end && shift < 64; shift += 7) {
    const uint8_t b = d[(*pos)++];
    *v |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// RAR 5 headers from `pos` (just past the signature) to the end of the volume.
void Walk5(const uint8_t* d, size_t size, size_t pos, size_t limit, std::vector<Header>* out) {
  while (out->size() < limit && pos <= size && size - pos >= 6) {
    size_t p = pos + 4;
    uint64_t len = 0;
    if (!Vint(d, pos + 7 < size ? pos + 7 : size, &p, &len) || len == 0 || len > size - p) return;
    const size_t end = p + size_t(len);
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!Vint(d, end, &p, &type) || !Vint(d, end, &p, &flags)) return;
    if ((flags & 1) && !Vint(d, end, &p, &extra)) return;
    if ((flags & 2) && !Vint(d, end, &p, &data)) return;
    out->push_back({pos, end - pos, true});
    if (type == 4 || type == 5) return;  // encrypted headers follow, or the volume ends
    if (data > size - end) return;
    pos = end + size_t(data);
  }
}

// RAR 4 headers from `pos` (just past the signature) to the end of the volume.
void Walk4(const uint8_t* d, size_t size, size_t pos, size_t limit, std::vector<Header>* out) {
  while (out->size() < limit && pos <= size && size - pos >= 7) {
    const uint8_t type = d[pos + 2];
    const uint32_t flags = Get16(d + pos + 3);
    const size_t head = Get16(d + pos + 5);
    if (head < 7 || head > size - pos) return;
    uint64_t data = 0;
    if ((type == 0x74 || type == 0x7A) && head >= 11) {
      data = Get32(d + pos + 7);
      if ((flags & 0x0100) && head >= 36) data |= uint64_t(Get32(d + pos + 32)) << 32;
    } else if ((flags & 0x8000) && head >= 11) {
      data = Get32(d + pos + 7);
    }
    out->push_back({pos, head, false});
    if (type == 0x7B || (type == 0x73 && (flags & 0x0080))) return;  // end, or encrypted headers
    if (data > size - pos - head) return;
    pos += head + size_t(data);
  }
}

// The bytes a RAR 4 header's CRC covers, or 0 when it has none to repair.
size_t Crc4Span(const uint8_t* h, size_t head) {
  const uint8_t type = h[2];
  const uint32_t flags = Get16(h + 3);
  switch (type) {
    case 0x72: case 0x76: case 0x79:
      return 0;
    case 0x73:
      return (flags & 0x0002) && head > 13 ? 13 : head;
    case 0x74:
      return (flags & 0x0008) ? 0 : head;  // an old comment inside: left alone
    case 0x77:
      return head >= 16 && Get16(h + 11) == 0x101 ? 0 : head;
    default:
      return head;
  }
}

}  // namespace

std::vector<Header> Walk(const uint8_t* data, size_t size, size_t limit) {
  std::vector<Header> out;
  for (size_t i = 0; i + sizeof kSig4 <= size && out.size() < limit;) {
    const void* hit = memmem(data + i, size - i, kSig4, 6);
    if (hit == nullptr) break;
    const size_t at = size_t(static_cast<const uint8_t*>(hit) - data);
    if (size - at >= sizeof kSig5 && std::memcmp(data + at, kSig5, sizeof kSig5) == 0) {
      Walk5(data, size, at + sizeof kSig5, limit, &out);
    } else if (size - at >= sizeof kSig4 && std::memcmp(data + at, kSig4, sizeof kSig4) == 0) {
      Walk4(data, size, at + sizeof kSig4, limit, &out);
    }
    i = at + 6;
    // The next volume starts at the next signature after this volume's headers.
    if (!out.empty() && out.back().start + out.back().size > i) i = out.back().start + out.back().size;
  }
  return out;
}

size_t RepairCrcs(uint8_t* data, size_t size) {
  size_t n = 0;
  for (const Header& h : Walk(data, size)) {
    uint8_t* p = data + h.start;
    if (!h.rar5) {
      const size_t span = Crc4Span(p, h.size);
      if (span < 2) continue;
      const uint32_t crc = uint32_t(crc32(0, p + 2, uInt(span - 2)));
      p[0] = uint8_t(crc);
      p[1] = uint8_t(crc >> 8);
    } else {
      const uint32_t crc = uint32_t(crc32(0, p + 4, uInt(h.size - 4)));
      for (int k = 0; k < 4; ++k) p[k] = uint8_t(crc >> (8 * k));
    }
    ++n;
  }
  return n;
}

}  // namespace fuzzblocks
