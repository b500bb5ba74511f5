/*
 * Maps anonymous private read-write memory with mmap, either at an exact address, anywhere, or at
 * an alignment reached by over-mapping and trimming the excess. Growth reserves a new aligned
 * region and moves the old pages into its start with mremap, so contents relocate without copying.
 * Page size comes from sysconf once and is cached; lengths round up to it. Release and two madvise
 * hints complete the set.
 */
#include "platform/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

void* platReserve(void* address, size_t size, int* error) {
  if (error) *error = 0;
  if (size == 0) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  // The no-replace flag is added only with an address, so a null address lets the kernel choose.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (address ? MAP_FIXED_NOREPLACE : 0);
  void* p = ::mmap(address, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) {
    if (error) *error = errno;
    return nullptr;
  }
  // Kernels without MAP_FIXED_NOREPLACE take the address as a mere hint.
  if (address && p != address) {
    ::munmap(p, size);
    if (error) *error = EEXIST;
    return nullptr;
  }
  return p;
}

namespace {

size_t PageSize() {
  static const size_t page = [] {
    long v = ::sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf reports nothing usable.
    return v > 0 ? static_cast<size_t>(v) : size_t{4096};
  }();
  return page;
}

// `align` must be a power of two; RoundUp(5000, 4096) gives 8192.
size_t RoundUp(size_t v, size_t align) { return (v + align - 1) & ~(align - 1); }

}  // namespace

void* platReserveAligned(size_t size, size_t align, int* error) {
  if (error) *error = 0;
  const size_t page = PageSize();
  if (align < page) align = page;
  // The bound keeps RoundUp and the span below from overflowing.
  if (size == 0 || (align & (align - 1)) != 0 || size > SIZE_MAX - 2 * align) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  // Over-reserve by the alignment, then give back what lies before the aligned
  // start and after the region's last page.
  const size_t length = RoundUp(size, page);
  // mmap returns a page-aligned start, so at most align - page bytes precede an aligned base; size
  // 10000, page 4096, align 65536 gives length 12288 and span 73728.
  const size_t span = length + align - page;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    if (error) *error = errno;
    return nullptr;
  }
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t base = RoundUp(begin, align);
  if (base > begin) ::munmap(p, base - begin);
  const uintptr_t end = base + length;
  if (begin + span > end) ::munmap(reinterpret_cast<void*>(end), begin + span - end);
  return reinterpret_cast<void*>(base);
}

void* platGrow(void* address, size_t size, size_t new_size, size_t align, int* error) {
  if (error) *error = 0;
  if (!address || size == 0 || new_size <= size) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  void* to = platReserveAligned(new_size, align, error);
  if (!to) return nullptr;
  // The old pages replace the start of the new region; the old range is gone.
  const size_t length = RoundUp(size, PageSize());
  // MREMAP_FIXED replaces the first `length` bytes at `to` with the old pages; the rest of `to`
  // stays zero.
  void* moved = ::mremap(address, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, to);
  if (moved == MAP_FAILED) {
    if (error) *error = errno;
    ::munmap(to, RoundUp(new_size, PageSize()));
    return nullptr;
  }
  return to;
}

int platRelease(void* address, size_t size) {
  if (!address || size == 0) return EINVAL;
  return ::munmap(address, size) == 0 ? 0 : errno;
}

int platAdviseHugePages(void* address, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
  // With begin 0x1FF000 and size 4 MiB, first is 0x200000 and whole is 2 MiB; a region holding no
  // whole huge page is skipped with 0.
  const uintptr_t first = (begin + kPlatHugePage - 1) & ~(uintptr_t{kPlatHugePage} - 1);
  if (!address || size < kPlatHugePage || first - begin > size - kPlatHugePage) return 0;
  const size_t whole = (size - (first - begin)) & ~(kPlatHugePage - 1);
  return ::madvise(reinterpret_cast<void*>(first), whole, MADV_HUGEPAGE) == 0 ? 0 : errno;
#else
  (void)address;
  (void)size;
  return 0;
#endif
}

int platAdviseFree(void* address, size_t size) {
  if (!address || size == 0) return EINVAL;
#ifdef MADV_FREE
  // Rounding up covers a final partial page.
  return ::madvise(address, RoundUp(size, PageSize()), MADV_FREE) == 0 ? 0 : errno;
#else
  return EINVAL;
#endif
}
