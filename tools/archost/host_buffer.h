// The memory a host hands to ArchReadMemberToBuffer, got the cheap way: anonymous
// pages mapped by the kernel on first touch (never zero-filled by hand), huge pages
// advised for buffers of 2 MiB or more (one page fault per 2 MiB instead of per
// 4 KiB), and one mapping kept and reused for every member that fits, so pages
// already faulted in cost nothing the next time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archost {

class HostBuffer {
 public:
  HostBuffer() = default;
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  // At least `size` bytes (one for size 0) that read as zeros, or null when the
  // memory cannot be had. A reused mapping is cleared over `size` bytes first, so a
  // member never shows bytes of an earlier one. Valid until the next call.
  uint8_t* get(size_t size);

  // Bytes mapped now.
  size_t capacity() const { return size_; }

 private:
  void release();

  uint8_t* base_ = nullptr;  // the mapping as made (huge-page aligned inside)
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;  // where the buffer starts
  size_t size_ = 0;
  size_t dirty_ = 0;         // bytes handed out since the mapping was made or cleared
};

}  // namespace archost
