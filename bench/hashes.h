// Checksum throughput of the data hashes RAR members carry: BLAKE2sp with each
// of our compression codes and with libb2 (when built with it), and CRC-32.
#ifndef BENCH_HASHES_H_
#define BENCH_HASHES_H_

namespace bench {

// Registers the rows "blake2sp|arc|best", "blake2sp|arc|avx2",
// "blake2sp|arc|scalar", "blake2sp|peer|libb2" and "blake2sp|arc|crc32", each
// over the same 16 MiB in 256 KiB pieces on one thread. Debian's libb2 spreads
// one hash over OpenMP threads; run with OMP_THREAD_LIMIT=1 (scripts/bench.sh
// does) to compare one thread with one thread.
void RegisterHashes();

}  // namespace bench

#endif  // BENCH_HASHES_H_
