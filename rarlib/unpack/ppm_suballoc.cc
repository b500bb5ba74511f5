#include "rarlib/unpack/ppm_suballoc.h"

#include <new>

#include "rarlib/unpack/spare_region.h"

namespace rarlib {
namespace {

// Zeroed bytes after the heap so the glue pass's look at "the block after the last
// block" reads a non-free mark.
constexpr uint32_t kTailPad = 2 * PpmSubAllocator::kUnit;

// Heaps live in the thread's spare region (spare_region.h), so a thread that
// decodes model after model maps and faults in its heap once. The address
// sanitizer's build keeps them on its own heap, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapInRegion = false;
#else
constexpr bool kHeapInRegion = true;
#endif

}  // namespace

bool PpmSubAllocator::Allocate(uint32_t bytes) {
  if (mem != nullptr && size_ == bytes) return true;
  Free();
  uint32_t total = kHeapBase + bytes + kTailPad;
  if (kHeapInRegion) {
    const Region r = TakeRegion(total);
    mem = r.base;
    region_size_ = r.size;
  } else {
    mem = new (std::nothrow) uint8_t[total];
  }
  if (mem == nullptr) return false;
  size_ = bytes;
  buf_size_ = total;
  heap_end_ = kHeapBase + bytes;
  std::memset(mem, 0, kHeapBase);
  std::memset(mem + heap_end_, 0, kTailPad);
  return true;
}

void PpmSubAllocator::Free() {
  if (region_size_ != 0) {
    ReturnRegion(Region{mem, region_size_});
  } else {
    delete[] mem;
  }
  mem = nullptr;
  region_size_ = 0;
  size_ = buf_size_ = heap_end_ = 0;
}

void PpmSubAllocator::Restart() {
  uint32_t size2 = kUnit * ((size_ / 8 / kUnit) * 7);
  uint32_t size1 = size_ - size2;
  text = kHeapBase;
  units_start_ = lo_unit_ = kHeapBase + size1;
  hi_unit_ = kHeapBase + size_;
  std::memset(free_list_, 0, sizeof(free_list_));
  glue_count_ = 0;
  fault = false;
}

void PpmSubAllocator::SplitBlock(uint32_t b, int from, int to) {
  uint32_t d = IndexToUnits(from) - IndexToUnits(to);
  uint32_t p = b + U2B(IndexToUnits(to));
  int i = UnitsToIndex(d);
  if (IndexToUnits(i) != d) {
    --i;
    Push(p, i);
    p += U2B(IndexToUnits(i));
    d -= IndexToUnits(i);
  }
  Push(p, UnitsToIndex(d));
}

// The glue pass's working list is doubly linked through the blocks themselves
// (mark, size, next, prev); offset 0 of the buffer serves as its head. Every walk
// is bounded by the number of units, so broken lists end in a fault, not a loop.
void PpmSubAllocator::GlueFreeBlocks() {
  auto next = [this](uint32_t p) { return U32(p + 4); };
  auto prev = [this](uint32_t p) { return U32(p + 8); };
  auto link = [this](uint32_t a, uint32_t b) {  // a.next = b, b.prev = a
    SetU32(a + 4, b);
    SetU32(b + 8, a);
  };
  auto remove = [&](uint32_t p) { link(prev(p), next(p)); };
  const uint32_t head = 0;
  SetU16(head, 0);
  link(head, head);
  if (lo_unit_ != hi_unit_) SetU8(lo_unit_, 0);
  uint32_t limit = size_ / kUnit + 1;  // no more blocks than units exist
  for (int i = 0; i < kNumIndexes; ++i) {
    while (free_list_[i] != 0 && !fault) {
      uint32_t p = Pop(i);
      SetU16(p, 0xFFFF);
      SetU16(p + 2, IndexToUnits(i));
      uint32_t first = next(head);
      link(head, p);
      link(p, first);
      if (--limit == 0) fault = true;
    }
  }
  uint32_t steps = size_ / kUnit + 2;
  for (uint32_t p = next(head); p != head && !fault; p = next(p)) {
    for (;;) {
      uint32_t nu = U16(p + 2);
      uint32_t q = p + U2B(nu);
      if (q > heap_end_ || U16(q) != 0xFFFF) break;
      uint32_t qnu = U16(q + 2);
      if (nu + qnu >= 0x10000) break;
      remove(q);
      SetU16(q, 0);
      SetU16(p + 2, nu + qnu);
      if (--steps == 0 || fault) {
        fault = true;
        return;
      }
    }
    if (--steps == 0) fault = true;
  }
  while (next(head) != head && !fault) {
    uint32_t p = next(head);
    remove(p);
    uint32_t s = U16(p + 2);
    SetU16(p, 0);
    for (; s > 128; s -= 128, p += U2B(128)) Push(p, kNumIndexes - 1);
    if (s == 0) continue;
    int i = UnitsToIndex(s);
    if (IndexToUnits(i) != s) {
      uint32_t k = s - IndexToUnits(--i);
      Push(p + U2B(s - k), static_cast<int>(k) - 1);
    }
    Push(p, i);
  }
}

uint32_t PpmSubAllocator::AllocUnitsRare(int i) {
  if (glue_count_ == 0) {
    glue_count_ = 255;
    GlueFreeBlocks();
    if (free_list_[i] != 0) return Pop(i);
  }
  for (int j = i + 1; j < kNumIndexes; ++j) {
    if (free_list_[j] != 0) {
      uint32_t b = Pop(j);
      SplitBlock(b, j, i);
      return b;
    }
  }
  --glue_count_;
  uint32_t k = U2B(IndexToUnits(i));
  if (units_start_ - text > k) {
    units_start_ -= k;
    return units_start_;
  }
  return 0;
}

uint32_t PpmSubAllocator::ShrinkUnits(uint32_t b, uint32_t n, uint32_t m) {
  int i0 = UnitsToIndex(n), i1 = UnitsToIndex(m);
  if (i0 == i1) return b;
  if (free_list_[i1] != 0) {
    uint32_t b2 = Pop(i1);
    Move(b2, b, U2B(m));
    Push(b, i0);
    return b2;
  }
  SplitBlock(b, i0, i1);
  return b;
}

}  // namespace rarlib
