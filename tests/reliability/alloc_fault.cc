/*
 * Replaces the global operator new and delete with malloc/free versions so tests can make one
 * chosen allocation fail. FailNthNew arms a countdown that Allocate consumes on each request, and
 * the n-th request returns null or throws std::bad_alloc. A second countdown does the same for
 * OpenSSL through memory functions registered during static initialisation. Every delete form
 * calls std::free, matching the malloc behind every new form.
 */
#include "tests/reliability/alloc_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <openssl/crypto.h>

namespace reliability {
namespace {

std::atomic<int64_t> gCountdown{0};
std::atomic<int64_t> gSslCountdown{0};

// The countdown is decremented only while positive, so only the call that takes it from 1 to 0
// fails. Armed with 3, the first two calls pass, the third fails, and later calls see 0 and pass.
bool Fail(std::atomic<int64_t>& countdown) {
  if (countdown.load(std::memory_order_relaxed) <= 0) return false;
  return countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

void* Allocate(std::size_t n) {
  if (Fail(gCountdown)) return nullptr;
  // A zero-byte request asks malloc for one byte, so a null result only ever means a failed
  // allocation.
  return std::malloc(n ? n : 1);
}

void* SslMalloc(size_t n, const char*, int) { return Fail(gSslCountdown) ? nullptr : std::malloc(n); }
void* SslRealloc(void* p, size_t n, const char*, int) {
  return Fail(gSslCountdown) ? nullptr : std::realloc(p, n);
}
void SslFree(void* p, const char*, int) { std::free(p); }

// OpenSSL takes memory functions only before its first allocation.
const bool gSslHooked = CRYPTO_set_mem_functions(SslMalloc, SslRealloc, SslFree) == 1;

}  // namespace

void FailNthNew(int64_t n) { gCountdown.store(n > 0 ? n : 0); }
bool NewFailurePending() { return gCountdown.load() > 0; }

// If OpenSSL rejected the hooks, arming is refused and OpenSslFailurePending stays false.
void FailNthOpenSslAllocation(int64_t n) { gSslCountdown.store(gSslHooked && n > 0 ? n : 0); }
bool OpenSslFailurePending() { return gSslCountdown.load() > 0; }

}  // namespace reliability

void* operator new(std::size_t n) {
  if (void* p = reliability::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = reliability::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return reliability::Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return reliability::Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
