// The large regions decoders work in (RAR 5 windows of 2 MiB and more), and the
// one spare region each thread keeps between them.
//
// A region is anonymous memory aligned to a huge page and advised for huge
// pages, a whole number of them long. Releasing one does not unmap it: the
// calling thread keeps it as its spare, its pages marked free (the kernel may
// take them back whenever memory runs short, without asking), and the thread's
// next region is carved from it. A scanning thread that opens archive after
// archive then maps its window once and faults its pages in once, and never
// changes the process's memory map (which would make other threads' page faults
// wait) for a window that fits the spare.
//
// What stays held: per thread, at most one spare of at most kSpareRegionLimit
// bytes of address space (larger regions are unmapped when released; of two
// candidates the larger stays). It is unmapped when the thread ends. A 32-bit
// process, where address space is scarce, keeps none.
//
// A region's bytes are whatever an earlier user left there (or zero): callers
// read only what they wrote.
#ifndef RARLIB_UNPACK_SPARE_REGION_H_
#define RARLIB_UNPACK_SPARE_REGION_H_

#include <cstddef>
#include <cstdint>

namespace rarlib {

// The largest spare a thread keeps: room for a 64 MiB window or PPMd model with
// its header bytes, in whole 2 MiB pages.
constexpr size_t kSpareRegionLimit = sizeof(void*) >= 8 ? size_t{66} << 20 : 0;

struct Region {
  uint8_t* base = nullptr;
  size_t size = 0;  // whole huge pages; 0 for no region
};

// A region of at least `size` (> 0) bytes: the thread's spare (grown when it is
// smaller), else a new one. {nullptr, 0} when memory runs out.
Region TakeRegion(size_t size);

// Makes `*r` at least `size` bytes long, its bytes kept, by moving its pages (no
// copy, no fault again); the region may move. False, with `*r` as it was, when
// memory runs out.
bool GrowRegion(Region* r, size_t size);

// Gives a region back: kept as the thread's spare or unmapped (see above).
void ReturnRegion(Region r);

// Regions this thread has had to map (new or grown), for tests that count work.
uint64_t RegionsMapped();
// The size of this thread's spare (0: none).
size_t SpareRegionSize();
// Unmaps this thread's spare.
void DropSpareRegion();

}  // namespace rarlib

#endif  // RARLIB_UNPACK_SPARE_REGION_H_
