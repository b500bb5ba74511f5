// Thread scaling: how much faster two threads, each with contexts of its own,
// scan the bench mix than one thread does, next to how much faster two
// processes of a pure CPU loop run than one. The threads are kept for the whole
// row with their buffers resident, as a host's scanning workers are, so the
// figure is the plug-in's, not thread start-up's or the buffers' page faults. Both speed-ups are taken in the
// same rounds, so a busy machine bears on both alike; their quotient is the
// share of the machine's scaling the plug-in gets.
#ifndef BENCH_SCALING_H_
#define BENCH_SCALING_H_

#include "bench/fixtures.h"

namespace bench {

// The mix: every fixture but the large generated ones (stored/large,
// encrypted/large, many-small), which measure memory bandwidth and the file
// system more than the plug-in.
void RegisterScaling(const FixtureSet& set);

}  // namespace bench

#endif  // BENCH_SCALING_H_
