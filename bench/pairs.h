// Paired rows: two operations on the same archive, run one after the other in
// every round (in alternating order), so that both see the same machine. The
// row reports each one's median thread CPU time and the median of the
// per-round ratios, which a busy machine disturbs far less than the ratio of
// two rows measured minutes apart.
#ifndef BENCH_PAIRS_H_
#define BENCH_PAIRS_H_

#include "bench/fixtures.h"

namespace bench {

// For each compressed RAR 2.9 class: the plug-in's scan against libarchive's.
// For each encrypted class: the plug-in's scan against the floor of reading
// the file and decrypting it once with AES-256-CBC. For the large RAR 5 member:
// its scan with a BLAKE2sp hash against its scan with a CRC32 (the hash forms
// of fixtures.h).
void RegisterPairs(const FixtureSet& set);

}  // namespace bench

#endif  // BENCH_PAIRS_H_
