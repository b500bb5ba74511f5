/*
 * Registers paired rows: two operations on the same archive run back to back in each of a fixed
 * number of rounds, each timed by thread CPU time and by wall time. The medians of each side's CPU
 * time and of the per-round CPU and wall ratios become counters. RegisterPairs chooses the pairs:
 * a RAR 2.9 scan against libarchive's scan, an encrypted scan against a raw read plus AES pass,
 * and, when both hash forms exist, a BLAKE2sp scan against a CRC32 scan of the same member.
 */
#include "bench/pairs.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/host_ops.h"
#include "bench/peers.h"
#include "bench/usage.h"

namespace bench {
namespace {

// One operation of a pair, writing into its own buffer; answers false on a
// failed run.
using Op = std::function<bool(std::vector<uint8_t>* buffer)>;

// Fixed at 21 rounds; an odd count makes the median a single measured round.
constexpr int kRounds = 21;

// Buffer index 0 always belongs to `ours` and index 1 to `other`, so cpu[0] / cpu[1] is ours over
// other whichever ran first.
void RunPair(benchmark::State& state, const Op& ours, size_t oursBuffer, const Op& other,
             size_t otherBuffer) {
  // Both buffers are resident before the first round and gone after the last.
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(oursBuffer, 1),
                                     std::vector<uint8_t>(otherBuffer, 1)};
  std::vector<double> oursCpu, otherCpu, cpuRatio, wallRatio;
  int round = 0;
  for (auto _ : state) {
    double cpu[2], wall[2];
    // Alternating which one goes first keeps caches and frequency steps from
    // favouring either.
    for (int k = 0; k < 2; k++) {
      // Round 0 runs ours first, round 1 runs other first, and so on alternately.
      const int which = (k + round) % 2;
      const uint64_t c0 = ThreadCpuNs(), w0 = WallNs();
      if (!(which == 0 ? ours : other)(&buffers[which])) {
        state.SkipWithError("operation failed");
        // Returns before setting any counters, so a failed pair reports only the error.
        return;
      }
      cpu[which] = static_cast<double>(ThreadCpuNs() - c0);
      wall[which] = static_cast<double>(WallNs() - w0);
    }
    round++;
    oursCpu.push_back(cpu[0] / 1e6);
    otherCpu.push_back(cpu[1] / 1e6);
    // A zero time on the other side records a ratio of 0 instead of dividing by zero.
    cpuRatio.push_back(cpu[1] > 0 ? cpu[0] / cpu[1] : 0);
    wallRatio.push_back(wall[1] > 0 ? wall[0] / wall[1] : 0);
  }
  const int n = static_cast<int>(oursCpu.size());
  state.counters["ours_cpu_ms"] = Median(oursCpu.data(), n);
  state.counters["other_cpu_ms"] = Median(otherCpu.data(), n);
  state.counters["cpu_ratio"] = Median(cpuRatio.data(), n);
  state.counters["wall_ratio"] = Median(wallRatio.data(), n);
}

void AddPair(const std::string& name, Op ours, size_t oursBuffer, Op other, size_t otherBuffer) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
    RunPair(s, ours, oursBuffer, other, otherBuffer);
  })->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// rfind anchored at position 0 only matches at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void RegisterPairs(const FixtureSet& set) {
  for (const Fixture& f : set.all()) {
    const bool rar29 = StartsWith(f.name, "rar29-lz/");
    const bool encrypted = StartsWith(f.name, "encrypted/");
    // Only RAR 2.9 classes that libarchive can read, and encrypted classes, get a pair.
    if (!(rar29 && f.peer) && !encrypted) continue;
    auto ops = std::make_shared<HostOps>(f.path, f.password);
    const Op scan = [ops](std::vector<uint8_t>* buffer) {
      uint64_t bytes = 0;
      return ops->Scan(buffer, &bytes);
    };
    const size_t member = f.largestMember ? f.largestMember : 1;
    const std::string path = f.path;
    if (rar29) {
      AddPair(f.name + "|pair|scan-peer", scan, member, [path](std::vector<uint8_t>* buffer) {
        uint64_t bytes = 0;
        return PeerScan(path, buffer, &bytes);
      }, member);
    } else {
      AddPair(f.name + "|pair|scan-aes", scan, member, [path](std::vector<uint8_t>* buffer) {
        uint64_t bytes = 0;
        // The raw read takes the whole file, so its buffer is sized by fileBytes instead of the
        // member size.
        return RawReadDecrypt(path, buffer, &bytes);
      }, f.fileBytes);
    }
  }
  // The same member and packed bytes checked by BLAKE2sp and by CRC32.
  const std::vector<Fixture>& forms = set.hashForms();
  // Two entries means AddHashForms built both forms.
  if (forms.size() == 2) {
    auto crc = std::make_shared<HostOps>(forms[0].path, "");
    auto blake = std::make_shared<HostOps>(forms[1].path, "");
    const size_t member = forms[0].largestMember ? forms[0].largestMember : 1;
    // BLAKE2sp is the `ours` side, so cpu_ratio is the BLAKE2sp time over the CRC32 time.
    AddPair("rar5-lz/large|pair|scan-blake2", [blake](std::vector<uint8_t>* buffer) {
      uint64_t bytes = 0;
      return blake->Scan(buffer, &bytes);
    }, member, [crc](std::vector<uint8_t>* buffer) {
      uint64_t bytes = 0;
      return crc->Scan(buffer, &bytes);
    }, member);
  }
}

}  // namespace bench
