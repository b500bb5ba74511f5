// Checksum throughput of the data hashes RAR members carry: BLAKE2sp with each
// of our compression codes and with libb2 (when built with it), and CRC-32.
#ifndef BENCH_HASHES_H_
#define BENCH_HASHES_H_

namespace bench {

// Registers the rows "blake2sp|arc|best", "blake2sp|arc|avx2",
// "blake2sp|arc|scalar", "blake2sp|peer|libb2", "blake2sp|peer|libb2-1t" and
// "blake2sp|arc|crc32", each over the same 16 MiB in 256 KiB pieces. Every
// BLAKE2sp row checks its digest and fails when it differs. Debian's libb2
// spreads one hash over eight OpenMP threads, one leaf each: its "libb2" row
// counts the CPU time of the whole process and must run with eight threads
// available (an OMP_THREAD_LIMIT below eight makes it skip leaves, which its
// digest check reports); "libb2-1t" runs libb2's leaves in turn on one thread.
// OMP_WAIT_POLICY=passive (scripts/bench.sh sets it) keeps idle OpenMP threads
// from spinning into the rows after it.
void RegisterHashes();

}  // namespace bench

#endif  // BENCH_HASHES_H_
