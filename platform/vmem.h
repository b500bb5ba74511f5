// Address-space reservation: anonymous read-write mappings.
#pragma once

#include <cstddef>

// Maps `size` bytes of zeroed read-write memory. With a non-null `address`
// the region must start exactly there and must not overlap an existing
// mapping, else the call fails. Returns the base or null (*error = errno).
void* platReserve(void* address, size_t size, int* error);

// Unmaps [address, address + size); returns 0 or errno.
int platRelease(void* address, size_t size);

// Maps `size` (> 0) bytes of zeroed read-write memory whose start is a multiple
// of `align` (a power of two; 0 or anything up to the page size asks for page
// alignment only). Only the pages of the region itself stay mapped. Returns the
// base or null (*error = errno). Released with platRelease(base, size).
void* platReserveAligned(size_t size, size_t align, int* error);

// Makes the region [address, address + size) from platReserveAligned
// `new_size` (> size) bytes long, its first `size` bytes as they were, by moving
// its pages rather than copying them: nothing is copied and no page already
// touched faults again. The region moves to a new start aligned to `align`; the
// bytes after `size` are zero. Returns the new base, or null with the old region
// as it was (*error = errno).
void* platGrow(void* address, size_t size, size_t new_size, size_t align, int* error);

// Asks the kernel to back the whole huge pages (2 MiB) inside [address,
// address + size) with huge pages when it touches them: one fault for each in
// place of 512. A hint; where the kernel offers none, nothing changes. Returns
// 0 or errno.
int platAdviseHugePages(void* address, size_t size);

// Tells the kernel that the pages of [address, address + size) hold nothing the
// caller needs: it may take them back when memory runs short, and each page then
// reads as zero; a page written again before that stays, without a fault. The
// region stays mapped. Returns 0 or errno (EINVAL where the kernel has no such
// advice: the pages then simply stay).
int platAdviseFree(void* address, size_t size);

// The huge page size platAdviseHugePages works in.
constexpr size_t kPlatHugePage = size_t{2} << 20;
