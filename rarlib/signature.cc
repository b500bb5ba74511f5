/*
 * Finds archive signatures in two stages. The first call classifies the bytes at offset 0; later
 * calls scan the window up to end_ chunk by chunk, looking for the byte that every signature
 * begins with. Classify decides the format from at most eight bytes, LoadChunk refills buf_ and
 * sets base_, avail_ and scan_, and Next resumes at next_, so one scanner's calls must run in
 * order. BoundedView clamps reads and sizes to its limit and counts the bytes read.
 */
#include "rarlib/signature.h"

#include <cstring>

namespace rarlib {
namespace {

constexpr size_t kChunk = size_t{1} << 16;
constexpr size_t kOverlap = 8;  // the longest signature

// Classifies the bytes at `p`, of which `avail` are readable.
ArchiveFormat Classify(const uint8_t* p, size_t avail) {
  // Every format shares this first byte, and the shortest signature needs four readable bytes.
  if (avail < 4 || p[0] != 0x52) return ArchiveFormat::kNone;
  if (p[1] == 0x45 && p[2] == 0x7E && p[3] == 0x5E) return ArchiveFormat::kRar14;
  if (avail < 7 || std::memcmp(p + 1, "ar!\x1A\x07", 5) != 0) return ArchiveFormat::kNone;
  if (p[6] == 0) return ArchiveFormat::kRar4;
  // The seven-byte form with 1 at p[6] counts only when an eighth byte is readable and is zero.
  if (p[6] == 1) return avail >= 8 && p[7] == 0 ? ArchiveFormat::kRar5 : ArchiveFormat::kNone;
  if (p[6] <= 4) return ArchiveFormat::kNewer;
  return ArchiveFormat::kNone;
}

}  // namespace

bool SignatureScanner::LoadChunk(uint64_t base) {
  if (base >= end_) return false;
  // Reading kOverlap bytes past the chunk lets a signature that starts in the chunk's last bytes
  // still be classified in full.
  if (buf_.empty()) buf_.resize(kChunk + kOverlap);
  int64_t n = file_.ReadAt(base, buf_.data(), buf_.size());
  if (n <= 0) return false;
  base_ = base;
  avail_ = static_cast<size_t>(n);
  scan_ = avail_ < kChunk ? avail_ : kChunk;
  // scan_ stops at end_, so no signature starting past the window is reported: with end_ 100,
  // base_ 1 and 99 bytes read, scan_ is 99.
  if (base_ + scan_ > end_) scan_ = static_cast<size_t>(end_ - base_);
  next_ = 0;
  return true;
}

bool SignatureScanner::RsfxMarked() {
  if (rsfx_ < 0) {
    uint8_t mark[4];
    // The mark is read at most once and cached as 0 or 1.
    rsfx_ = file_.ReadAt(28, mark, 4) == 4 && std::memcmp(mark, "RSFX", 4) == 0;
  }
  return rsfx_ == 1;
}

ArchiveFormat SignatureScanner::Next(uint64_t* offset) {
  if (done_) return ArchiveFormat::kNone;
  if (!started_) {
    started_ = true;
    // The window is the smaller of the file size and kMaxSfxSize.
    end_ = file_.Size() < kMaxSfxSize ? file_.Size() : kMaxSfxSize;
    uint8_t head[8] = {};
    int64_t got = file_.ReadAt(0, head, sizeof head);
    if (got <= 0) {
      done_ = true;
      return ArchiveFormat::kNone;
    }
    ArchiveFormat f = Classify(head, static_cast<size_t>(got));
    if (f != ArchiveFormat::kNone) {
      *offset = 0;
      return f;
    }
  }
  if (buf_.empty() && !LoadChunk(1)) {  // the window is read only when searched
    done_ = true;
    return ArchiveFormat::kNone;
  }
  for (;;) {
    while (next_ < scan_) {
      const void* hit = std::memchr(buf_.data() + next_, 0x52, scan_ - next_);
      if (hit == nullptr) break;
      size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_.data());
      // Resuming after the hit lets the next call continue the search instead of returning the
      // same offset.
      next_ = i + 1;
      // Passing avail_ - i rather than scan_ - i lets Classify read into the overlap bytes.
      ArchiveFormat c = Classify(buf_.data() + i, avail_ - i);
      if (c == ArchiveFormat::kRar14 && !RsfxMarked()) continue;
      if (c != ArchiveFormat::kNone) {
        *offset = base_ + i;
        return c;
      }
    }
    // The next chunk starts kChunk further on, so the overlap bytes are scanned again as the head
    // of the next buffer.
    if (!LoadChunk(base_ + kChunk)) {
      done_ = true;
      return ArchiveFormat::kNone;
    }
  }
}

ArchiveFormat FindSignature(RandomAccess& file, uint64_t* offset) {
  SignatureScanner scanner(file);
  return scanner.Next(offset);
}

int64_t BoundedView::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  // At or past the limit the view behaves like end of file.
  if (offset >= limit_) return 0;
  if (n > limit_ - offset) n = static_cast<size_t>(limit_ - offset);
  int64_t got = file_.ReadAt(offset, buf, n);
  // Only successful reads add to the count.
  if (got > 0) read_ += static_cast<uint64_t>(got);
  return got;
}

uint64_t BoundedView::Size() const {
  uint64_t size = file_.Size();
  return size < limit_ ? size : limit_;
}

}  // namespace rarlib
