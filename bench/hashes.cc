#include "bench/hashes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "rarlib/crc32.h"
#include "rarlib/crypto/blake2sp.h"

#ifdef ARCUNPACK_BENCH_HAVE_LIBB2
#include <blake2.h>
#endif

namespace bench {
namespace {

constexpr size_t kBytes = 16u << 20;
// The piece size the engine hands its checksums.
constexpr size_t kPiece = 256u << 10;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kBytes);
    uint64_t x = 1;
    for (auto& b : v) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<uint8_t>(x >> 56);
    }
    return v;
  }();
  return data;
}

template <typename Step>
void Pieces(benchmark::State& state, Step step) {
  const std::vector<uint8_t>& data = Data();
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += kPiece) {
      step(data.data() + at, std::min(kPiece, data.size() - at));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Ours(benchmark::State& state, rarlib::Blake2spCode code) {
  if (!rarlib::Blake2sp::Supported(code)) {
    state.SkipWithError("CPU lacks the instructions");
    return;
  }
  uint8_t digest[32];
  for (auto _ : state) {
    rarlib::Blake2sp h(code);
    for (size_t at = 0; at < Data().size(); at += kPiece) {
      h.Update(Data().data() + at, std::min(kPiece, Data().size() - at));
    }
    h.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

void Add(const char* name, void (*fn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterHashes() {
  Add("blake2sp|arc|best", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kBest); });
  Add("blake2sp|arc|avx2", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kAvx2); });
  Add("blake2sp|arc|scalar", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kScalar); });
#ifdef ARCUNPACK_BENCH_HAVE_LIBB2
  Add("blake2sp|peer|libb2", [](benchmark::State& s) {
    uint8_t digest[32];
    for (auto _ : s) {
      blake2sp_state st;
      blake2sp_init(&st, 32);
      for (size_t at = 0; at < Data().size(); at += kPiece) {
        blake2sp_update(&st, Data().data() + at, std::min(kPiece, Data().size() - at));
      }
      blake2sp_final(&st, digest, 32);
      benchmark::DoNotOptimize(digest);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Data().size()));
  });
#endif
  Add("blake2sp|arc|crc32", [](benchmark::State& s) {
    uint32_t crc = 0;
    Pieces(s, [&crc](const uint8_t* p, size_t n) { crc = rarlib::Crc32(crc, p, n); });
    benchmark::DoNotOptimize(crc);
  });
}

}  // namespace bench
