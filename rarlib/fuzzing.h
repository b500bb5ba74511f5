// The fuzzing build mode: what the engine relaxes when it is built for a fuzzer.
//
// FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION (the libFuzzer convention) is defined
// by the fuzz build only. There, mutated inputs get past checks that a random
// change almost never satisfies, so they reach the code behind them:
//  - header checksums of plain headers and data checksums of unencrypted members
//    are computed but a mismatch is not an error;
//  - key derivation runs a handful of rounds instead of the format's count (keys
//    differ from real ones; fixtures made by the test writer follow suit);
//  - a PPMd model gets at most 8 MiB whatever the stream asks (a fuller model
//    restarts sooner, so output may differ from the real data's), since the
//    sanitizers' cost of a heap block grows with its size, touched or not.
// Checks that tell a wrong password (checksums of encrypted headers and members,
// password check values) stay enforced. In every other build these helpers are
// constants that change nothing.
#ifndef RARLIB_FUZZING_H_
#define RARLIB_FUZZING_H_

#include <cstdint>

namespace rarlib {
namespace fuzzing {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kRelaxed = true;
#else
constexpr bool kRelaxed = false;
#endif

// Whether a checksum mismatch counts. `guards_password`: the checksum also tells
// a wrong key from the right one (encrypted headers or data); those always count.
constexpr bool ChecksumCounts(bool guards_password) { return !kRelaxed || guards_password; }

// Rounds of the RAR 3 key derivation (the format's 2^18; a multiple of 16).
constexpr uint32_t Rar3KdfRounds() { return kRelaxed ? 16 : 0x40000; }

// Log2 of the RAR 5 PBKDF2 iterations actually run for a declared `log2_count`.
constexpr unsigned Rar5KdfLog2(unsigned log2_count) {
  return kRelaxed && log2_count > 2 ? 2 : log2_count;
}

// Bytes of a PPMd model whose stream asks for `requested`.
constexpr uint32_t PpmModelBytes(uint32_t requested) {
  return kRelaxed && requested > (8u << 20) ? 8u << 20 : requested;
}

}  // namespace fuzzing
}  // namespace rarlib

#endif  // RARLIB_FUZZING_H_
