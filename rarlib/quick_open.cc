#include "rarlib/quick_open.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "rarlib/byte_order.h"
#include "rarlib/fuzzing.h"
#include "rarlib/rar.h"

namespace rarlib {
namespace {

// Reads a vint of at most `max_len` bytes from [*p, end); false when it does
// not end in time.
bool ReadVint(const uint8_t** p, const uint8_t* end, size_t max_len, uint64_t* v, size_t* len) {
  *v = 0;
  for (size_t i = 0; i < max_len && *p < end; ++i) {
    const uint8_t b = *(*p)++;
    *v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      if (len != nullptr) *len = i + 1;
      return true;
    }
  }
  return false;
}

constexpr size_t kRecordLead = 7;  // CRC and the longest size field

}  // namespace

int QuickOpenCache::Load(RandomAccess& volume, uint64_t block_start, uint64_t data_start,
                         uint64_t length, uint64_t room) {
  bytes_.clear();
  records_.clear();
  same_.clear();
  const uint64_t size = volume.Size();
  const uint64_t held = data_start >= size ? 0 : size - data_start;
  uint64_t n = std::min(length, held);
  if (n > room) {
    n = room;
    damaged_ = true;
  }
  if (n == 0) return 0;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
  if (!buf) return ERAR_NO_MEMORY;
  const int64_t got = volume.ReadAt(data_start, buf.get(), static_cast<size_t>(n));
  if (got < 0) return ERAR_EREAD;
  cost_ += static_cast<uint64_t>(got);
  bytes_.assign(buf.get(), buf.get() + got);
  buf.reset();
  Parse(block_start);
  CompareWith(volume);
  return 0;
}

void QuickOpenCache::Parse(uint64_t block_start) {
  const uint8_t* const begin = bytes_.data();
  const uint8_t* const end = begin + bytes_.size();
  const uint8_t* p = begin;
  while (p < end) {
    // Framing: without it nothing after can be found, so the cache ends here.
    if (static_cast<size_t>(end - p) < kRecordLead) {
      damaged_ = true;
      return;
    }
    const uint8_t* const rec = p;
    const uint8_t* q = p + 4;
    uint64_t size = 0;
    size_t size_len = 0;
    if (!ReadVint(&q, end, 3, &size, &size_len) || size == 0 ||
        size > static_cast<uint64_t>(end - q)) {
      damaged_ = true;
      return;
    }
    const uint8_t* const body = q;
    const uint8_t* const rec_end = q + size;
    p = rec_end;
    const bool crc_ok = !fuzzing::ChecksumCounts(false) ||
                        crc32(0, rec + 4, static_cast<uInt>(rec_end - rec - 4)) == LoadLe32(rec);
    uint64_t flags = 0, offset = 0, header_len = 0;
    q = body;
    const bool fields = ReadVint(&q, rec_end, 10, &flags, nullptr) &&
                        ReadVint(&q, rec_end, 10, &offset, nullptr) &&
                        ReadVint(&q, rec_end, 10, &header_len, nullptr);
    if (!crc_ok || !fields || header_len > kMaxHeader ||
        header_len > static_cast<uint64_t>(rec_end - q) || offset > block_start) {
      damaged_ = true;  // this record alone is passed over
      continue;
    }
    // A read goes to the first record that ends after it, so a record that
    // ends no further than one before it, or holds nothing, serves none.
    const uint64_t pos = block_start - offset;
    if (header_len == 0 || (!records_.empty() && pos + header_len <= records_.back().end())) {
      continue;
    }
    records_.push_back(Record{pos, static_cast<uint32_t>(header_len),
                              static_cast<uint32_t>(q - begin)});
  }
}

// Each record is compared once with the volume's bytes at its place, so reads
// it serves with the same bytes need no second look.
void QuickOpenCache::CompareWith(RandomAccess& volume) {
  std::vector<uint8_t> there;
  same_.assign(records_.size(), false);
  for (size_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    there.resize(r.size);
    const int64_t got = volume.ReadAt(r.pos, there.data(), there.size());
    if (got > 0) cost_ += static_cast<uint64_t>(got);
    same_[i] = got == static_cast<int64_t>(r.size) &&
               std::memcmp(there.data(), bytes_.data() + r.data, there.size()) == 0;
  }
}

const uint8_t* QuickOpenCache::Serve(uint64_t pos, size_t n, bool* same) const {
  // The first record, in stored order, that ends after `pos`.
  const auto it = std::upper_bound(records_.begin(), records_.end(), pos,
                                   [](uint64_t p, const Record& r) { return p < r.end(); });
  if (it == records_.end()) return nullptr;
  const Record& r = *it;
  if (pos < r.pos || n > r.size || pos - r.pos > r.size - n) return nullptr;
  *same = same_[static_cast<size_t>(it - records_.begin())];
  return bytes_.data() + r.data + (pos - r.pos);
}

int64_t CachedView::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  bool same = false;
  const uint8_t* cached = n == 0 ? nullptr : cache_.Serve(offset, n, &same);
  if (cached == nullptr) return volume_.ReadAt(offset, buf, n);
  if (!same && !differed_) {
    // Compared where the record differs somewhere: this read may still hold
    // the volume's own bytes.
    const int64_t got = volume_.ReadAt(offset, buf, n);
    differed_ = got != static_cast<int64_t>(n) || std::memcmp(buf, cached, n) != 0;
  }
  std::memcpy(buf, cached, n);
  return static_cast<int64_t>(n);
}

}  // namespace rarlib
