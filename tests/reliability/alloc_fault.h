// Allocation failures for the whole test program: operator new (throwing and
// nothrow forms, single and array) is replaced so that, when armed, the n-th
// request from now on fails (std::bad_alloc, or null for nothrow) and later
// ones succeed again. Inert unless armed. Reaches the engine's windows, models
// and buffers as well as the plug-in's records.
// OpenSSL's own allocations (cipher and digest contexts, MACs) fail the same
// way through its memory functions, installed before main.
#pragma once

#include <cstdint>

namespace reliability {

void FailNthNew(int64_t n);  // n <= 0 disarms
bool NewFailurePending();

void FailNthOpenSslAllocation(int64_t n);  // n <= 0 disarms
bool OpenSslFailurePending();

}  // namespace reliability
