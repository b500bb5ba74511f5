/*
 * Opens, reads and writes files through the current file environment. InputFile and OutputFile
 * each hold one environment handle, close any previous one before opening again, and record the
 * errno of their last failure in error_. Reads are clamped to a size captured at open, so later
 * growth of the file is never seen. UnixToDosTime packs a local calendar time into the 32-bit DOS
 * layout.
 */
#include "rarlib/file_io.h"

#include <cerrno>
#include <cstring>

#include "platform/calendar.h"

namespace rarlib {

int64_t MemoryAccess::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  // At or past the end the result is 0, meaning end of data rather than an error; once offset <
  // size_ the cast below cannot lose bits.
  if (offset >= size_) return 0;
  size_t avail = size_ - static_cast<size_t>(offset);
  if (n > avail) n = avail;
  std::memcpy(buf, data_ + offset, n);
  return static_cast<int64_t>(n);
}

int InputFile::Take(int rc, std::unique_ptr<ReadableFile> f) {
  // A success code that comes with no file is turned into ENOMEM, so a return of 0 always leaves a
  // usable file_.
  if (rc == 0 && !f) rc = ENOMEM;
  error_ = rc;
  if (rc != 0) return rc;
  file_ = std::move(f);
  id_ = file_->identity();
  size_ = id_.size;
  return 0;
}

int InputFile::Open(const std::string& path, bool follow_links) {
  Close();
  std::unique_ptr<ReadableFile> f;
  const int rc = CurrentFileEnv()->OpenReadable(path, follow_links, &f);
  return Take(rc, std::move(f));
}

int InputFile::Adopt(intptr_t handle) {
  Close();
  std::unique_ptr<ReadableFile> f;
  const int rc = CurrentFileEnv()->AdoptReadable(handle, &f);
  return Take(rc, std::move(f));
}

int InputFile::Close() {
  if (!file_) return 0;
  const int rc = file_->Close();
  file_.reset();
  return rc;
}

int64_t InputFile::ReadAt(uint64_t offset, uint8_t* buf, size_t n) {
  if (!file_) return -1;
  if (offset >= size_) return 0;
  // The count is clamped to the size taken at open: for a 100-byte file, a read of 20 bytes at
  // offset 90 asks the environment for 10.
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  size_t got = 0;
  const int rc = file_->ReadAt(offset, buf, n, &got);
  if (rc != 0) {
    error_ = rc;
    return -1;
  }
  return static_cast<int64_t>(got);
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path, const ProtectedFiles* keep) {
  Close();
  std::unique_ptr<WritableFile> f;
  int rc = CurrentFileEnv()->OpenWritable(path, &f);
  if (rc == 0 && !f) rc = ENOMEM;
  // The protection check runs before Empty(), so a protected file is refused with EBUSY before any
  // byte of it is cut.
  if (rc == 0 && keep != nullptr && keep->Protects(f->identity())) rc = EBUSY;
  if (rc == 0) rc = f->Empty();
  error_ = rc;
  if (rc != 0) {
    // The failed handle is closed and its close result ignored, so error_ keeps the first failure.
    if (f) f->Close();
    return false;
  }
  file_ = std::move(f);
  return true;
}

bool OutputFile::Write(const uint8_t* data, size_t n) {
  if (!file_) return false;
  const int rc = file_->Append(data, n);
  // A failed append leaves file_ open, and a later success does not clear error_.
  if (rc != 0) error_ = rc;
  return rc == 0;
}

bool OutputFile::Close() {
  if (!file_) return true;
  const int rc = file_->Close();
  file_.reset();
  if (rc != 0) error_ = rc;
  return rc == 0;
}

uint32_t UnixToDosTime(int64_t unix_seconds) {
  PlatLocalTime t;
  // Years outside 1980 to 2107 give 0, since the seven-bit year field counts from 1980 and holds 0
  // to 127.
  if (!platLocalTimeOf(unix_seconds, &t) || t.year < 1980 || t.year > 2107) return 0;
  // Fields are year-1980 at bit 25, month at 21, day at 16, hour at 11 and minute at 5, with
  // seconds halved in the low five bits; year 2000, month 1, day 1 at midnight gives 20<<25 |
  // 1<<21 | 1<<16 = 0x28210000.
  return (static_cast<uint32_t>(t.year - 1980) << 25) | (static_cast<uint32_t>(t.month) << 21) |
         (static_cast<uint32_t>(t.day) << 16) | (static_cast<uint32_t>(t.hour) << 11) |
         (static_cast<uint32_t>(t.minute) << 5) | (static_cast<uint32_t>(t.second / 2));
}

}  // namespace rarlib
