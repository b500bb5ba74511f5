#include "bench/scaling.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// Scans every archive of the mix kPasses times into `buffer`, which holds the
// largest member.
bool ScanMix(const std::vector<MixItem>& mix, std::vector<uint8_t>* buffer) {
  for (int pass = 0; pass < kPasses; pass++) {
    for (const MixItem& m : mix) {
      uint64_t bytes = 0;
      if (!m.ops->Scan(buffer, &bytes)) return false;
    }
  }
  return true;
}

// Scanning threads kept for the whole row, as a host keeps its workers: each
// has a buffer of its own, made resident before anything is timed, and its
// contexts are its own.
class Workers {
 public:
  Workers(const std::vector<MixItem>& mix, int count) : mix_(mix) {
    size_t largest = 1;
    for (const MixItem& m : mix) largest = std::max(largest, m.buffer);
    for (int i = 0; i < count; i++) {
      threads_.emplace_back([this, i, largest] { Loop(i, largest); });
    }
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Wall time of the first `count` workers each scanning the mix at once; 0 on
  // a failure.
  double Run(int count) {
    std::unique_lock<std::mutex> hold(mu_);
    done_.wait(hold, [this] { return ready_ == static_cast<int>(threads_.size()); });
    active_ = count;
    finished_ = 0;
    ok_ = true;
    const uint64_t start = WallNs();
    round_++;
    wake_.notify_all();
    done_.wait(hold, [this] { return finished_ == active_; });
    const uint64_t end = WallNs();
    return ok_ ? static_cast<double>(end - start) : 0;
  }

 private:
  void Loop(int index, size_t largest) {
    std::vector<uint8_t> buffer(largest, 1);
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(mu_);
    ready_++;
    done_.notify_all();
    for (;;) {
      wake_.wait(hold, [this, seen] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      if (index >= active_) continue;
      hold.unlock();
      const bool ok = ScanMix(mix_, &buffer);
      hold.lock();
      if (!ok) ok_ = false;
      finished_++;
      done_.notify_all();
    }
  }

  const std::vector<MixItem>& mix_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  uint64_t round_ = 0;
  int ready_ = 0, active_ = 0, finished_ = 0;
  bool ok_ = true, stop_ = false;
};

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
  Workers workers(mix, 2);
  // The loop is sized to take about as long as one thread's mix (the first
  // run also leaves each worker's own state warm, as in a long-running host).
  workers.Run(2);
  const double mixNs = workers.Run(1);
  const uint64_t probe = 20000000;
  const uint64_t t0 = WallNs();
  benchmark::DoNotOptimize(Spin(probe));
  const double probeNs = static_cast<double>(WallNs() - t0);
  const uint64_t steps = probeNs > 0 ? static_cast<uint64_t>(probe * mixNs / probeNs) : probe;

  double threads[kRounds], procs[kRounds], share[kRounds];
  int n = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++) {
      const double m1 = workers.Run(1), m2 = workers.Run(2);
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
