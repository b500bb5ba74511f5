#include "tools/archost/host_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace archost {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t v, size_t to) { return v > SIZE_MAX - (to - 1) ? 0 : (v + to - 1) / to * to; }

}  // namespace

HostBuffer::~HostBuffer() { release(); }

void HostBuffer::release() {
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = data_ = nullptr;
  mapped_ = size_ = dirty_ = 0;
}

uint8_t* HostBuffer::get(size_t size) {
  if (size == 0) size = 1;
  if (size <= size_) {
    // Fresh anonymous pages are zero; only what earlier members used needs clearing.
    // Bytes past `size` keep what earlier members left there until a later, larger
    // request clears them.
    std::memset(data_, 0, size < dirty_ ? size : dirty_);
    if (size > dirty_) dirty_ = size;
    return data_;
  }
  release();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const bool huge = size >= kHugePage;
  // A huge-page buffer starts on a 2 MiB boundary: map 2 MiB more and trim both ends.
  const size_t want = roundUp(size, huge ? kHugePage : page);
  const size_t extra = huge ? kHugePage : 0;
  if (want == 0 || want > SIZE_MAX - extra) return nullptr;
  void* p = mmap(nullptr, want + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(p);
  uint8_t* data = base;
  if (huge) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(base);
    data = base + (roundUp(at, kHugePage) - at);
    if (data > base) munmap(base, static_cast<size_t>(data - base));
    const size_t tail = static_cast<size_t>(base + want + extra - (data + want));
    if (tail > 0) munmap(data + want, tail);
    base = data;
#ifdef MADV_HUGEPAGE
    madvise(data, want, MADV_HUGEPAGE);  // advice only: plain pages where the kernel declines
#endif
  }
  base_ = base;
  mapped_ = want;
  data_ = data;
  size_ = want;
  dirty_ = size;
  return data_;
}

}  // namespace archost
