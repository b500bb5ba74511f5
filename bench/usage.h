// Clocks and counters of this process and thread that the benchmarks report
// next to Google Benchmark's own times: minor page faults and kernel time of the
// whole process, CPU time of the calling thread, and a monotonic wall clock.
#ifndef BENCH_USAGE_H_
#define BENCH_USAGE_H_

#include <cstdint>

namespace bench {

struct ProcessUsage {
  uint64_t minorFaults = 0;
  uint64_t kernelNs = 0;  // system time of every thread of the process
};

ProcessUsage ReadProcessUsage();
// CPU time (user and system) of the calling thread, in nanoseconds.
uint64_t ThreadCpuNs();
uint64_t WallNs();

// The median of `v` (which it reorders); 0 for none.
double Median(double* v, int n);

}  // namespace bench

#endif  // BENCH_USAGE_H_
