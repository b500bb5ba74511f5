/*
 * Turns clock_gettime and getrusage readings into nanosecond counts, and finds the median of the
 * benchmarks' repeated rounds.
 */
#include "bench/usage.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>

namespace bench {
namespace {

uint64_t ClockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  rusage ru{};
  ProcessUsage u;
  // A failed getrusage answers all zeros.
  if (getrusage(RUSAGE_SELF, &ru) != 0) return u;
  u.minorFaults = static_cast<uint64_t>(ru.ru_minflt);
  u.kernelNs = static_cast<uint64_t>(ru.ru_stime.tv_sec) * 1000000000u +
               static_cast<uint64_t>(ru.ru_stime.tv_usec) * 1000u;
  return u;
}

uint64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }

uint64_t WallNs() { return ClockNs(CLOCK_MONOTONIC); }

double Median(double* v, int n) {
  if (n <= 0) return 0;
  std::sort(v, v + n);
  // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
