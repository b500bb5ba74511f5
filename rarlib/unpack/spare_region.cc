/*
 * Keeps one huge-page region per thread in `t_spare`. TakeRegion hands the spare out, growing it
 * when it is too small, or maps a fresh region. ReturnRegion keeps the larger of the old spare and
 * the returned region, up to the limit, and unmaps the other. `mapped` counts every new or grown
 * mapping.
 */
#include "rarlib/unpack/spare_region.h"

#include "platform/vmem.h"

namespace rarlib {
namespace {

// The thread's spare; unmapped when the thread ends.
struct Spare {
  Region r;
  uint64_t mapped = 0;
  ~Spare() { Drop(); }
  void Drop() {
    if (r.base != nullptr) platRelease(r.base, r.size);
    r = Region{};
  }
};

thread_local Spare t_spare;

// Whole huge pages, or 0 when `size` cannot be rounded up.
size_t WholePages(size_t size) {
  if (size > SIZE_MAX - kPlatHugePage) return 0;
  return (size + kPlatHugePage - 1) / kPlatHugePage * kPlatHugePage;
}

}  // namespace

Region TakeRegion(size_t size) {
  Region r = t_spare.r;
  // The spare is cleared first: the caller now owns it, so the thread's destructor must not
  // release it.
  t_spare.r = Region{};
  if (r.base != nullptr) {
    // A spare that cannot grow is unmapped before a new region is mapped, so the thread never
    // holds both.
    if (r.size >= size || GrowRegion(&r, size)) return r;
    platRelease(r.base, r.size);
  }
  const size_t length = WholePages(size);
  if (length == 0) return Region{};
  int err = 0;
  void* p = platReserveAligned(length, kPlatHugePage, &err);
  if (p == nullptr) return Region{};
  ++t_spare.mapped;
  platAdviseHugePages(p, length);
  return Region{static_cast<uint8_t*>(p), length};
}

bool GrowRegion(Region* r, size_t size) {
  if (size <= r->size) return true;
  const size_t length = WholePages(size);
  if (length == 0) return false;
  int err = 0;
  void* p = platGrow(r->base, r->size, length, kPlatHugePage, &err);
  if (p == nullptr) return false;
  ++t_spare.mapped;
  platAdviseHugePages(p, length);
  *r = Region{static_cast<uint8_t*>(p), length};
  return true;
}

void ReturnRegion(Region r) {
  if (r.base == nullptr) return;
  if (r.size > kSpareRegionLimit || r.size <= t_spare.r.size) {
    platRelease(r.base, r.size);
    return;
  }
  t_spare.Drop();
  platAdviseFree(r.base, r.size);
  t_spare.r = r;
}

uint64_t RegionsMapped() { return t_spare.mapped; }

size_t SpareRegionSize() { return t_spare.r.size; }

void DropSpareRegion() { t_spare.Drop(); }

}  // namespace rarlib
