// The sliding window every LZ decoder writes into (RAR 1.5, 2.0, 2.9 and 5), and
// its one match copy.
//
// A window is a circular buffer of any size that holds the last size() bytes of
// a solid run, and counts the run's bytes (position()). Put appends a byte; Copy
// appends a match: `length` bytes repeating the output from `dist` bytes back,
// with the result of copying one byte at a time, so a distance shorter than the
// length repeats a pattern. Copy refuses a distance of 0, one that reaches before
// the run's first byte and one beyond the window. It is right for every distance,
// length and window position; bulk copies are used only where source and
// destination cannot overlap.
//
// Memory: the buffer is allocated by Resize (unset bytes are never read: a
// distance cannot reach before the run) and freed by Release or with the
// window. A window grows while its run has not filled it, so a decoder can
// size it to the output so far and let address space follow use.
#ifndef RARLIB_UNPACK_LZ_WINDOW_H_
#define RARLIB_UNPACK_LZ_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rarlib {

// Writes `len` bytes at `d`, each a copy of the byte `dist` (>= 1) before it, as
// copying one byte at a time would: a distance below the length repeats the
// last `dist` bytes. The source lies behind `d` in the same buffer.
inline void CopyBehind(uint8_t* d, size_t dist, size_t len) {
  const uint8_t* s = d - dist;
  if (dist >= len) {
    std::memcpy(d, s, len);
  } else if (dist == 1) {
    std::memset(d, *s, len);
  } else if (dist >= 8) {
    // Each 8-byte step reads bytes at least 8 behind what it writes.
    for (size_t i = 0; i < len; i += 8) std::memcpy(d + i, s + i, len - i < 8 ? len - i : 8);
  } else {
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
  }
}

// The same for the circular buffer `w` of `size` bytes, writing from index
// `dst` on; returns the index after the last byte written. Either range may run
// past the buffer's end and continue at its start, and the source may lie just
// after the destination. REQUIRES: dst < size, 1 <= dist <= size (a distance of
// `size` reads each byte from its own slot, which leaves it as it is).
size_t CopyMatch(uint8_t* w, size_t size, size_t dst, size_t dist, size_t len);

class LzWindow {
 public:
  // The write end of the window. A hot loop keeps a copy in locals (Take, then
  // Give before any other call on the window): stores through the window's bytes
  // would otherwise make the compiler reload the window's members after each one.
  struct Cursor {
    uint8_t* buf;
    size_t size;
    size_t at;      // index of the next byte
    uint64_t base;  // run position of index 0 in the current lap

    uint64_t pos() const { return base + at; }
    void Put(uint8_t b) {
      buf[at] = b;
      if (++at == size) Wrap();
    }
    // False (nothing written) for a distance of 0, before the run or beyond the
    // window.
    bool Copy(size_t len, uint64_t dist) {
      // How far back a distance may reach: the run so far, at most the window
      // (after the first lap, base != 0, the window is full).
      const size_t reach = base != 0 ? size : at;
      if (dist - 1 >= reach) return false;
      const size_t d = static_cast<size_t>(dist);
      if (d <= at && len < size - at) {
        // The common case: the source lies behind and nothing reaches the end.
        CopyBehind(buf + at, d, len);
        at += len;
        return true;
      }
      const uint64_t end = pos() + len;
      at = CopyMatch(buf, size, at, d, len);
      base = end - at;
      return true;
    }
    void Wrap() {
      at = 0;
      base += size;
    }
  };

  LzWindow() = default;
  ~LzWindow();
  LzWindow(const LzWindow&) = delete;
  LzWindow& operator=(const LzWindow&) = delete;

  // Makes the window `size` bytes (> 0). The run's bytes stay in place, which
  // is right only while it has not filled the window nor reaches `size`: false
  // then, and when memory runs out (the window stays as it was). With
  // `huge_pages`, a window of 2 MiB or more lives in a region of whole huge
  // pages (spare_region.h), taken from the thread's spare where one is kept:
  // far fewer page faults, but each touch makes a whole 2 MiB resident, so only
  // for windows sized to what the run will fill. Such a window grows within its
  // region for nothing and beyond it by moving its pages instead of copying.
  bool Resize(size_t size, bool huge_pages = false);
  // Frees the buffer (a region goes back to the thread's spare): size() 0, a
  // new run. Resize allocates again.
  void Release();
  size_t size() const { return c_.size; }
  bool allocated() const { return c_.buf != nullptr; }

  // Starts a new run: position 0, nothing to refer to.
  void ResetRun() {
    c_.at = 0;
    c_.base = 0;
  }
  uint64_t position() const { return c_.pos(); }

  void Put(uint8_t b) { c_.Put(b); }
  bool Copy(size_t len, uint64_t dist) { return c_.Copy(len, dist); }
  // Takes back the last `n` bytes (n <= position(), n <= size()).
  void Unput(uint64_t n) {
    uint64_t end = c_.pos() - n;
    c_.at = c_.at >= n ? c_.at - static_cast<size_t>(n) : c_.at + c_.size - static_cast<size_t>(n);
    c_.base = end - c_.at;
  }

  Cursor Take() const { return c_; }
  void Give(const Cursor& c) {
    c_.at = c.at;
    c_.base = c.base;
  }

  // Reading back. REQUIRES for all three: the bytes lie within the last size()
  // of the run (position() - size() <= from, and up to position()).
  //
  // The index of run position `p`.
  size_t IndexOf(uint64_t p) const {
    uint64_t back = c_.pos() - p;
    if (back > c_.size) back = c_.size != 0 ? back % c_.size : 0;  // outside the contract
    size_t b = static_cast<size_t>(back);
    return c_.at >= b ? c_.at - b : c_.at + c_.size - b;
  }
  // The bytes from run position `from` on that lie in one piece, at most
  // `to - from` (> 0) of them; their count goes to `*n`. The pointer is into
  // the window's buffer: valid until Resize or the window's end, and its bytes
  // stay as they are only until the window writes over them (size() bytes
  // later), so take them before the next Put or Copy.
  const uint8_t* Span(uint64_t from, uint64_t to, size_t* n) const {
    size_t i = IndexOf(from);
    uint64_t k = to - from;
    *n = static_cast<size_t>(k < c_.size - i ? k : c_.size - i);
    return c_.buf + i;
  }
  // Copies `n` bytes from run position `from` on into `out`.
  void CopyOut(uint64_t from, size_t n, uint8_t* out) const;

 private:
  Cursor c_ = {nullptr, 0, 0, 0};
  bool mapped_ = false;  // the buffer is a Region, not from malloc
  size_t capacity_ = 0;  // the Region's size, at least c_.size
};

}  // namespace rarlib

#endif  // RARLIB_UNPACK_LZ_WINDOW_H_
