// Address-space reservation: anonymous read-write mappings.
#pragma once

#include <cstddef>

// Maps `size` bytes of zeroed read-write memory. With a non-null `address`
// the region must start exactly there and must not overlap an existing
// mapping, else the call fails. Returns the base or null (*error = errno).
void* platReserve(void* address, size_t size, int* error);

// Unmaps [address, address + size); returns 0 or errno.
int platRelease(void* address, size_t size);

// Asks the kernel to back the whole huge pages (2 MiB) inside [address,
// address + size) with huge pages when it touches them: one fault for each in
// place of 512. A hint; where the kernel offers none, nothing changes. Returns
// 0 or errno.
int platAdviseHugePages(void* address, size_t size);

// The huge page size platAdviseHugePages works in.
constexpr size_t kPlatHugePage = size_t{2} << 20;
