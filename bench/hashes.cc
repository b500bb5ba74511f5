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

// Our digest of the data by the portable code, which every BLAKE2sp row's
// digest must equal.
const std::vector<uint8_t>& Expected() {
  static const std::vector<uint8_t> digest = [] {
    std::vector<uint8_t> d(32);
    rarlib::Blake2sp h(rarlib::Blake2spCode::kScalar);
    for (size_t at = 0; at < Data().size(); at += kPiece) {
      h.Update(Data().data() + at, std::min(kPiece, Data().size() - at));
    }
    h.Final(d.data());
    return d;
  }();
  return digest;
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
  uint8_t digest[32] = {};
  for (auto _ : state) {
    rarlib::Blake2sp h(code);
    for (size_t at = 0; at < Data().size(); at += kPiece) {
      h.Update(Data().data() + at, std::min(kPiece, Data().size() - at));
    }
    h.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  if (!std::equal(digest, digest + 32, Expected().begin())) {
    state.SkipWithError("another digest than the portable code's");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

benchmark::internal::Benchmark* Add(const char* name, void (*fn)(benchmark::State&)) {
  return benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
}

#ifdef ARCUNPACK_BENCH_HAVE_LIBB2
// libb2's BLAKE2sp as a caller gets it: each update hands the eight leaves to
// OpenMP threads, one leaf per thread number, so the row counts the CPU time of
// the whole process. With fewer than eight threads (OMP_THREAD_LIMIT) libb2
// hashes only the leaves of the threads it got; the digest check catches that.
void Libb2(benchmark::State& s) {
  uint8_t digest[32] = {};
  for (auto _ : s) {
    blake2sp_state st;
    blake2sp_init(&st, 32);
    for (size_t at = 0; at < Data().size(); at += kPiece) {
      blake2sp_update(&st, Data().data() + at, std::min(kPiece, Data().size() - at));
    }
    blake2sp_final(&st, digest, 32);
    benchmark::DoNotOptimize(digest);
  }
  if (!std::equal(digest, digest + 32, Expected().begin())) {
    s.SkipWithError("libb2 gave another digest (fewer than eight OpenMP threads?)");
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Data().size()));
}

// libb2's BLAKE2sp on one thread: its BLAKE2s instances with the tree's
// parameter blocks, each leaf fed its 64-byte blocks in turn, as libb2 runs
// the tree when built without OpenMP.
void Libb2OneThread(benchmark::State& s) {
  uint8_t digest[32] = {};
  for (auto _ : s) {
    blake2s_state leaves[8], root;
    for (int i = 0; i < 8; ++i) {
      blake2s_param p = {};
      p.digest_length = 32;
      p.fanout = 8;
      p.depth = 2;
      p.node_offset[0] = static_cast<uint8_t>(i);
      p.inner_length = 32;
      blake2s_init_param(&leaves[i], &p);
    }
    leaves[7].last_node = 1;
    for (size_t at = 0; at < Data().size(); at += kPiece) {
      const uint8_t* piece = Data().data() + at;
      const size_t n = std::min(kPiece, Data().size() - at);  // whole stripes
      for (int i = 0; i < 8; ++i) {
        for (size_t b = 64 * i; b < n; b += 512) blake2s_update(&leaves[i], piece + b, 64);
      }
    }
    uint8_t inner[8][32];
    for (int i = 0; i < 8; ++i) blake2s_final(&leaves[i], inner[i], 32);
    blake2s_param p = {};
    p.digest_length = 32;
    p.fanout = 8;
    p.depth = 2;
    p.node_depth = 1;
    p.inner_length = 32;
    blake2s_init_param(&root, &p);
    root.last_node = 1;
    blake2s_update(&root, inner[0], sizeof inner);
    blake2s_final(&root, digest, 32);
    benchmark::DoNotOptimize(digest);
  }
  if (!std::equal(digest, digest + 32, Expected().begin())) {
    s.SkipWithError("libb2's leaves gave another digest");
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Data().size()));
}
#endif

}  // namespace

void RegisterHashes() {
  Add("blake2sp|arc|best", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kBest); });
  Add("blake2sp|arc|avx2", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kAvx2); });
  Add("blake2sp|arc|scalar", [](benchmark::State& s) { Ours(s, rarlib::Blake2spCode::kScalar); });
#ifdef ARCUNPACK_BENCH_HAVE_LIBB2
  Add("blake2sp|peer|libb2", Libb2)->MeasureProcessCPUTime();
  Add("blake2sp|peer|libb2-1t", Libb2OneThread);
#endif
  Add("blake2sp|arc|crc32", [](benchmark::State& s) {
    uint32_t crc = 0;
    Pieces(s, [&crc](const uint8_t* p, size_t n) { crc = rarlib::Crc32(crc, p, n); });
    benchmark::DoNotOptimize(crc);
  });
}

}  // namespace bench
