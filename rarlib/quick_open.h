// The quick-open cache of a RAR 5 volume: copies of block headers, kept in a
// service block named "QO" that the main header's locator points to. An
// extractor reads these copies in place of the volume's own bytes, so an
// archive can say one thing in its cache and another in its body. This is the
// cache as an extractor reads it:
//
// - The cache's bytes start at the QO block's data start; their length is the
//   block's unpacked size (not its packed size), as far as the volume holds.
// - A record is CRC32 (4 bytes, over the rest of the record), size (vint of
//   1 to 3 bytes, not 0, counting what follows it), flags (vint), offset (vint),
//   header length (vint, at most 2 MiB), then the header bytes. The record
//   stands for the volume's bytes [QO block start - offset, + header length).
// - A record with a wrong CRC, an oversized header or fields that do not fit
//   it is passed over alone; framing that cannot be read (a size field of 0 or
//   of more than 3 bytes, a record running past the cache, or the cache ending
//   inside a record's first 7 bytes) ends the cache there.
// - A read is served by the first record, in stored order, that does not end
//   at or before the read's position, when that record holds the whole read;
//   any other read comes from the volume. So a record stored after one with a
//   higher position is never used. (An extractor drops records as its reads
//   move on; for reads that only move forward this is the same answer, and
//   here it depends on the read's position alone, whatever was read before.)
//
// Bounds: the engine reads at most kMaxBytes of an archive's caches, all
// volumes and main headers together; loading reads a cache once and compares
// each record with the volume once, so it costs at most twice the bytes read.
// Only records that can serve a read are kept (one that ends no further than
// a record before it, or holds no bytes, never can), at 16 bytes each beside
// the cache's bytes: a record takes at least 9, so a cache holds under three
// times its size. A lookup is a binary search.
#ifndef RARLIB_QUICK_OPEN_H_
#define RARLIB_QUICK_OPEN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rarlib/file_io.h"

namespace rarlib {

class QuickOpenCache {
 public:
  // Cache bytes an open archive reads, at most, over all its volumes; the
  // rest is passed over (damaged()).
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;
  // A record's header length, at most.
  static constexpr uint64_t kMaxHeader = uint64_t{2} << 20;

  // Reads the cache of `volume`: `length` bytes (the QO block's unpacked size)
  // from `data_start`, at most `room`, where the block's header starts at
  // `block_start`. Returns 0, or ERAR_EREAD or ERAR_NO_MEMORY (the cache is
  // then empty).
  int Load(RandomAccess& volume, uint64_t block_start, uint64_t data_start, uint64_t length,
           uint64_t room);
  // Cache bytes read and held.
  uint64_t held() const { return bytes_.size(); }

  // The record bytes that serve a read of `n` bytes at `pos`, or null when
  // the read comes from the volume. `*same` tells whether the record holds
  // the volume's own bytes.
  const uint8_t* Serve(uint64_t pos, size_t n, bool* same) const;

  bool empty() const { return records_.empty(); }
  // Records were passed over, or the cache was cut (framing, kMaxBytes).
  bool damaged() const { return damaged_; }
  // Bytes read to load and compare the cache.
  uint64_t cost() const { return cost_; }

 private:
  struct Record {
    uint64_t pos;
    uint32_t size;  // at most kMaxHeader
    uint32_t data;  // offset of the header bytes in bytes_, at most kMaxBytes
    uint64_t end() const { return pos + size; }
  };
  static_assert(kMaxBytes <= UINT32_MAX && kMaxHeader <= UINT32_MAX, "Record fields");
  void Parse(uint64_t block_start);
  void CompareWith(RandomAccess& volume);

  std::vector<uint8_t> bytes_;
  std::vector<Record> records_;  // their ends rise strictly
  std::vector<bool> same_;       // the volume holds a record's own bytes
  bool damaged_ = false;
  uint64_t cost_ = 0;
};

// A volume as an extractor reads it through the volume's quick-open cache:
// each read whole from a record, or from the volume. Notes whether any read
// served from the cache differed from the volume's own bytes.
class CachedView : public RandomAccess {
 public:
  CachedView(RandomAccess& volume, const QuickOpenCache& cache) : volume_(volume), cache_(cache) {}
  int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override;
  uint64_t Size() const override { return volume_.Size(); }
  bool differed() const { return differed_; }

 private:
  RandomAccess& volume_;
  const QuickOpenCache& cache_;
  bool differed_ = false;
};

}  // namespace rarlib

#endif  // RARLIB_QUICK_OPEN_H_
