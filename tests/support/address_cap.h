// Caps the calling process's address space at what it maps now plus `extra`
// bytes, so that an allocation past that fails as it would on a host with
// little memory. Meant for a forked child: the cap cannot be lifted again.
// Header-only; returns false when the cap cannot be set.
#ifndef TESTS_SUPPORT_ADDRESS_CAP_H_
#define TESTS_SUPPORT_ADDRESS_CAP_H_

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace testsupport {

inline bool CapAddressSpace(uint64_t extra) {
  unsigned long long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  rlimit cap{};
  cap.rlim_cur = cap.rlim_max =
      static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + extra);
  return setrlimit(RLIMIT_AS, &cap) == 0;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_ADDRESS_CAP_H_
