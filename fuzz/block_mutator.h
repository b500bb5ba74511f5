// The structure-aware half of the archive targets' mutator. Half of the
// mutations go to libFuzzer's own mutator over the whole input; the other half
// land inside one plain block header (its fields after the CRC), whose size
// field follows when the header grows or shrinks. Every header's CRC is then
// repaired, so what the fuzzer keeps also opens in a product build.
#ifndef FUZZ_BLOCK_MUTATOR_H_
#define FUZZ_BLOCK_MUTATOR_H_

#include <cstddef>
#include <cstdint>

// Mutates `data` (`size` bytes, room for `max_size`) in place; returns the new size.
size_t MutateArchive(uint8_t* data, size_t size, size_t max_size, unsigned entropy);

#endif  // FUZZ_BLOCK_MUTATOR_H_
