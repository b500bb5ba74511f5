#include "bench/scaling.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_ops.h"
#include "bench/usage.h"

namespace bench {
namespace {

constexpr int kRounds = 5;
// Passes over the mix in one timed run of one thread.
constexpr int kPasses = 2;

struct MixItem {
  std::shared_ptr<HostOps> ops;
  size_t buffer;
};

// Scans every archive of the mix kPasses times into one buffer of this
// thread's own, which holds the largest member.
bool ScanMix(const std::vector<MixItem>& mix) {
  size_t largest = 1;
  for (const MixItem& m : mix) largest = std::max(largest, m.buffer);
  std::vector<uint8_t> buffer(largest, 1);
  for (int pass = 0; pass < kPasses; pass++) {
    for (const MixItem& m : mix) {
      uint64_t bytes = 0;
      if (!m.ops->Scan(&buffer, &bytes)) return false;
    }
  }
  return true;
}

// Wall time of `threads` threads each running ScanMix at once; 0 on a failure.
double MixWall(const std::vector<MixItem>& mix, int threads) {
  std::atomic<bool> ok{true};
  const uint64_t start = WallNs();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&mix, &ok] {
      if (!ScanMix(mix)) ok = false;
    });
  }
  for (std::thread& t : pool) t.join();
  return ok ? static_cast<double>(WallNs() - start) : 0;
}

// A loop that touches no memory beyond registers.
uint64_t Spin(uint64_t steps) {
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (uint64_t i = 0; i < steps; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

// Wall time of `procs` processes each running Spin(steps) at once; 0 on a failure.
double SpinWall(uint64_t steps, int procs) {
  const uint64_t start = WallNs();
  std::vector<pid_t> children;
  for (int p = 0; p < procs; p++) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(Spin(steps) == 0 ? 1 : 0);
    if (pid < 0) break;
    children.push_back(pid);
  }
  bool ok = static_cast<int>(children.size()) == procs;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ok = false;
  }
  return ok ? static_cast<double>(WallNs() - start) : 0;
}

void RunScaling(benchmark::State& state, const std::vector<MixItem>& mix) {
  // The loop is sized to take about as long as one thread's mix.
  const double mixNs = MixWall(mix, 1);
  const uint64_t probe = 20000000;
  const uint64_t t0 = WallNs();
  benchmark::DoNotOptimize(Spin(probe));
  const double probeNs = static_cast<double>(WallNs() - t0);
  const uint64_t steps = probeNs > 0 ? static_cast<uint64_t>(probe * mixNs / probeNs) : probe;

  double threads[kRounds], procs[kRounds], share[kRounds];
  int n = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++) {
      const double m1 = MixWall(mix, 1), m2 = MixWall(mix, 2);
      const double p1 = SpinWall(steps, 1), p2 = SpinWall(steps, 2);
      if (m1 <= 0 || m2 <= 0 || p1 <= 0 || p2 <= 0) {
        state.SkipWithError("operation failed");
        return;
      }
      threads[n] = 2 * m1 / m2;
      procs[n] = 2 * p1 / p2;
      share[n] = threads[n] / procs[n];
      n++;
    }
  }
  state.counters["threads_speedup"] = Median(threads, n);
  state.counters["procs_speedup"] = Median(procs, n);
  state.counters["threads_over_procs"] = Median(share, n);
}

}  // namespace

void RegisterScaling(const FixtureSet& set) {
  auto mix = std::make_shared<std::vector<MixItem>>();
  for (const Fixture& f : set.all()) {
    if (f.name == "stored/large" || f.name == "encrypted/large" || f.name == "many-small")
      continue;
    mix->push_back({std::make_shared<HostOps>(f.path, f.password),
                    f.largestMember ? static_cast<size_t>(f.largestMember) : 1});
  }
  if (mix->empty()) return;
  benchmark::RegisterBenchmark("threads|arc|scaling", [mix](benchmark::State& s) {
    RunScaling(s, *mix);
  })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench
