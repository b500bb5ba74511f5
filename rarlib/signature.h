// Finding the archive signature, at the start of a file or behind an SFX
// module, and the bounded view through which signatures found by a search are
// tried.
#ifndef RARLIB_SIGNATURE_H_
#define RARLIB_SIGNATURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rarlib/block.h"
#include "rarlib/file_io.h"

namespace rarlib {

// The largest window searched for a signature behind an SFX module.
constexpr uint64_t kMaxSfxSize = 0x400000 - 16;

// Yields the signatures of a file in order: the one at offset 0 first (when
// there is one), then every later match in the SFX window, at any byte offset.
// A RAR 1.4 signature behind a prefix counts only in a module marked "RSFX" at
// offset 28. The window is read once, in chunks; memory is one chunk.
class SignatureScanner {
 public:
  explicit SignatureScanner(RandomAccess& file) : file_(file) {}
  // The next signature; kNone when there are no more. `offset` receives its
  // position.
  ArchiveFormat Next(uint64_t* offset);

 private:
  bool LoadChunk(uint64_t base);
  bool RsfxMarked();

  RandomAccess& file_;
  bool started_ = false;
  bool done_ = false;
  int rsfx_ = -1;           // -1 not read yet, else 0 or 1
  uint64_t end_ = 0;        // end of the window
  uint64_t base_ = 0;       // file offset of buf_[0]
  size_t avail_ = 0;        // bytes read into buf_
  size_t scan_ = 0;         // bytes of buf_ at which a signature may start
  size_t next_ = 0;         // next index of buf_ to examine
  std::vector<uint8_t> buf_;
};

// The first signature of the file (see SignatureScanner); kNone when there is
// none.
ArchiveFormat FindSignature(RandomAccess& file, uint64_t* offset);

// A view of `file` that ends at `limit` and counts the bytes read through it.
// A signature found by the search is tried through such a view, so a decoy
// costs at most the bytes between its signature and the limit.
class BoundedView : public RandomAccess {
 public:
  BoundedView(RandomAccess& file, uint64_t limit) : file_(file), limit_(limit) {}
  int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override;
  uint64_t Size() const override;
  uint64_t bytes_read() const { return read_; }

 private:
  RandomAccess& file_;
  uint64_t limit_;
  uint64_t read_ = 0;
};

}  // namespace rarlib

#endif  // RARLIB_SIGNATURE_H_
