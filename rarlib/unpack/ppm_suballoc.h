// The PPMd sub-allocator: the one heap a PPMd model lives in, addressed by 32-bit
// byte offsets (0 is null), and the unit allocator that carves it up.
//
// Layout: a text area grows up from the heap's start (the model appends the
// symbols it has seen, through `text`), units of 12 bytes are taken from above
// it (lo_unit upwards, hi_unit downwards, and units_start downwards once those
// meet). Freed blocks go to 38 lists by size class and are glued together when
// an allocation finds nothing. The layout, the size classes and the points where
// an allocation fails follow the reference allocator exactly, because where
// allocation fails decides when the model restarts, and the compressor runs the
// very same allocator.
//
// Safety: every checked access (U8 ... SetU32, Move, SwapStates) tests its range
// against the buffer; an offset outside it reads 0, writes nothing and sets the
// sticky `fault`. The unchecked ones (Ld16, Ld32, St16, St32 and `mem` itself)
// are only for bytes a check has already covered. Allocation never reads or
// writes outside the buffer either, whatever the heap holds.
#ifndef RARLIB_UNPACK_PPM_SUBALLOC_H_
#define RARLIB_UNPACK_PPM_SUBALLOC_H_

#include <cstdint>
#include <cstring>

namespace rarlib {

// The 38 block size classes: units per class, and the class for n units.
struct PpmUnitClasses {
  uint8_t indx2units[38];
  uint8_t units2indx[128];
};

constexpr PpmUnitClasses MakePpmUnitClasses() {
  PpmUnitClasses t{};
  const uint8_t units[38] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                             32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                             84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < 38; ++i) t.indx2units[i] = units[i];
  for (int n = 1, i = 0; n <= 128; ++n) {
    while (units[i] < n) ++i;
    t.units2indx[n - 1] = static_cast<uint8_t>(i);
  }
  return t;
}

inline constexpr PpmUnitClasses kPpmUnitClasses = MakePpmUnitClasses();

class PpmSubAllocator {
 public:
  static constexpr uint32_t kUnit = 12;
  static constexpr int kNumIndexes = 38;
  // Offset of the heap inside the buffer: offsets below it are the null reference
  // and the glue pass's list head.
  static constexpr uint32_t kHeapBase = kUnit;

  // Size classes: units of class i, and the class that holds n units (n <= 128).
  static uint32_t IndexToUnits(int i) { return kPpmUnitClasses.indx2units[i]; }
  static int UnitsToIndex(uint32_t n) { return kPpmUnitClasses.units2indx[n - 1]; }

  PpmSubAllocator() = default;
  ~PpmSubAllocator() { Free(); }
  PpmSubAllocator(const PpmSubAllocator&) = delete;
  PpmSubAllocator& operator=(const PpmSubAllocator&) = delete;

  // Makes the heap `bytes` long (reallocating only when the size changes). The
  // heap's contents are undefined until Restart. False on no memory (the heap is
  // then gone).
  bool Allocate(uint32_t bytes);
  uint32_t size() const { return size_; }

  // Empties the heap: text at its start, every unit free, the free lists empty.
  // Clears the fault.
  void Restart();

  // ---- units ----
  // A block of n (1..128) units, or 0 when the heap is full.
  uint32_t AllocUnits(uint32_t n) {
    int i = UnitsToIndex(n);
    if (free_list_[i] != 0) return Pop(i);
    uint32_t bytes = U2B(IndexToUnits(i));
    if (hi_unit_ - lo_unit_ >= bytes) {
      uint32_t r = lo_unit_;
      lo_unit_ += bytes;
      return r;
    }
    return AllocUnitsRare(i);
  }
  // One unit for a context, or 0 when the heap is full.
  uint32_t AllocContext() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnit;
    if (free_list_[0] != 0) return Pop(0);
    return AllocUnitsRare(0);
  }
  // Grows the block `b` of n units to n + 1, moving it when its size class
  // changes. The block (possibly moved), or 0 when the heap is full.
  uint32_t ExpandUnits(uint32_t b, uint32_t n) {
    if (n == 0 || n >= 128) {
      fault = true;
      return 0;
    }
    int i0 = UnitsToIndex(n);
    if (i0 == UnitsToIndex(n + 1)) return b;
    uint32_t b2 = AllocUnits(n + 1);
    if (b2 == 0) return 0;
    Move(b2, b, U2B(n));
    Push(b, i0);
    return b2;
  }
  // Shrinks the block `b` of n units to m, moving it when a block of the smaller
  // class is free. The block, possibly moved.
  uint32_t ShrinkUnits(uint32_t b, uint32_t n, uint32_t m);
  // Returns the block `b` of n units to its free list.
  void FreeUnits(uint32_t b, uint32_t n) { Push(b, UnitsToIndex(n)); }

  // The text area ends at `text` and may grow up to units_start (exclusive).
  uint32_t units_start() const { return units_start_; }
  // First offset past the heap.
  uint32_t heap_end() const { return heap_end_; }

  // ---- access ----
  bool Ok(uint32_t r, uint32_t n) {
    if (r > buf_size_ || buf_size_ - r < n) {
      fault = true;
      return false;
    }
    return true;
  }
  uint8_t U8(uint32_t r) { return Ok(r, 1) ? mem[r] : 0; }
  void SetU8(uint32_t r, uint8_t v) {
    if (Ok(r, 1)) mem[r] = v;
  }
  uint16_t U16(uint32_t r) {
    uint16_t v = 0;
    if (Ok(r, 2)) std::memcpy(&v, mem + r, 2);
    return v;
  }
  void SetU16(uint32_t r, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    if (Ok(r, 2)) std::memcpy(mem + r, &x, 2);
  }
  uint32_t U32(uint32_t r) {
    uint32_t v = 0;
    if (Ok(r, 4)) std::memcpy(&v, mem + r, 4);
    return v;
  }
  void SetU32(uint32_t r, uint32_t v) {
    if (Ok(r, 4)) std::memcpy(mem + r, &v, 4);
  }
  uint16_t Ld16(uint32_t r) const {
    uint16_t v;
    std::memcpy(&v, mem + r, 2);
    return v;
  }
  uint32_t Ld32(uint32_t r) const {
    uint32_t v;
    std::memcpy(&v, mem + r, 4);
    return v;
  }
  void St16(uint32_t r, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(mem + r, &x, 2);
  }
  void St32(uint32_t r, uint32_t v) { std::memcpy(mem + r, &v, 4); }
  void Move(uint32_t dst, uint32_t src, uint32_t n) {
    if (Ok(dst, n) && Ok(src, n)) std::memmove(mem + dst, mem + src, n);
  }
  // Swaps the `n`-byte records at `a` and `b` (n <= 16).
  void Swap(uint32_t a, uint32_t b, uint32_t n) {
    if (!Ok(a, n) || !Ok(b, n)) return;
    uint8_t t[16];
    std::memcpy(t, mem + a, n);
    std::memcpy(mem + a, mem + b, n);
    std::memcpy(mem + b, t, n);
  }

  uint8_t* mem = nullptr;  // the buffer: kHeapBase + size() + padding
  uint32_t text = 0;       // end of the text area
  bool fault = false;      // an access went outside the buffer, or the lists are broken

 private:
  static uint32_t U2B(uint32_t units) { return units * kUnit; }
  void Push(uint32_t p, int i) {
    SetU32(p + 4, free_list_[i]);
    free_list_[i] = p;
  }
  uint32_t Pop(int i) {
    uint32_t p = free_list_[i];
    free_list_[i] = U32(p + 4);
    return p;
  }
  void Free();
  void SplitBlock(uint32_t b, int from, int to);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int i);

  uint32_t size_ = 0;      // heap bytes
  uint32_t buf_size_ = 0;  // kHeapBase + size_ + padding
  size_t region_size_ = 0;  // mem is a Region of this size (0: from new[])
  uint32_t heap_end_ = 0;  // kHeapBase + size_
  uint32_t units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
  uint32_t free_list_[kNumIndexes] = {};
  int glue_count_ = 0;
};

}  // namespace rarlib

#endif  // RARLIB_UNPACK_PPM_SUBALLOC_H_
