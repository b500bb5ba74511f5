#include "rarlib/unpack/lz_window.h"

#include <cstdlib>

#include "platform/vmem.h"
#include "rarlib/unpack/spare_region.h"

namespace rarlib {
namespace {

// Copies `n` bytes forward from `s` to `d` within one buffer, one byte at a time
// in effect: where the destination runs ahead of the source, bytes written early
// are read again later.
void CopyForward(uint8_t* d, const uint8_t* s, size_t n) {
  if (d == s || n == 0) return;
  if (s > d || static_cast<size_t>(d - s) >= n) {
    // The source lies ahead (each byte is read before it is overwritten, which
    // memmove does too) or the ranges are apart.
    std::memmove(d, s, n);
    return;
  }
  CopyBehind(d, static_cast<size_t>(d - s), n);
}

}  // namespace

size_t CopyMatch(uint8_t* w, size_t size, size_t dst, size_t dist, size_t len) {
  size_t src = dst >= dist ? dst - dist : dst + size - dist;
  // Pieces end where the source or the destination reaches the end of the
  // buffer: at most three for a match no longer than the window.
  while (len > 0) {
    size_t n = len;
    if (n > size - dst) n = size - dst;
    if (n > size - src) n = size - src;
    CopyForward(w + dst, w + src, n);
    len -= n;
    dst += n;
    if (dst == size) dst = 0;
    src += n;
    if (src == size) src = 0;
  }
  return dst;
}

LzWindow::~LzWindow() { Release(); }

void LzWindow::Release() {
  if (mapped_) {
    ReturnRegion(Region{c_.buf, capacity_});
  } else {
    std::free(c_.buf);
  }
  c_ = Cursor{nullptr, 0, 0, 0};
  mapped_ = false;
  capacity_ = 0;
}

bool LzWindow::Resize(size_t size, bool huge_pages) {
  if (size == 0) return false;
  if (size == c_.size) return true;
  const uint64_t pos = c_.pos();
  if (c_.buf != nullptr && (pos >= c_.size || pos >= size)) return false;
  const size_t keep = static_cast<size_t>(pos);
  if (huge_pages && size >= kPlatHugePage) {
    // A region of whole huge pages (a window of 32 MiB takes 16 page faults to
    // fill instead of 8,192), taken from the thread's spare where it can be:
    // growing within the region costs nothing, growing beyond it moves its
    // pages, and nothing is copied or faulted in again.
    if (mapped_) {
      Region r{c_.buf, capacity_};
      if (!GrowRegion(&r, size)) return false;
      c_.buf = r.base;
      capacity_ = r.size;
    } else {
      Region r = TakeRegion(size);
      if (r.base == nullptr) return false;
      if (c_.buf != nullptr) std::memcpy(r.base, c_.buf, keep);
      std::free(c_.buf);
      c_.buf = r.base;
      capacity_ = r.size;
      mapped_ = true;
    }
  } else if (mapped_) {
    void* p = std::malloc(size);
    if (p == nullptr) return false;
    std::memcpy(p, c_.buf, keep);
    Release();
    c_.buf = static_cast<uint8_t*>(p);
  } else {
    void* p = std::realloc(c_.buf, size);
    if (p == nullptr) return false;
    c_.buf = static_cast<uint8_t*>(p);
  }
  c_.size = size;
  c_.at = keep;
  c_.base = 0;
  return true;
}

void LzWindow::CopyOut(uint64_t from, size_t n, uint8_t* out) const {
  while (n > 0) {
    size_t k;
    const uint8_t* p = Span(from, from + n, &k);
    std::memcpy(out, p, k);
    out += k;
    from += k;
    n -= k;
  }
}

}  // namespace rarlib
