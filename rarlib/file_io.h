// The engine's file access: read-only archive volumes and write-only
// destination files, by UTF-8 path, through the file environment of env.h
// (the engine itself never talks to the operating system).
#ifndef RARLIB_FILE_IO_H_
#define RARLIB_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rarlib/env.h"

namespace rarlib {

// Random read access to a byte range (an archive volume, or memory in tests).
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // Reads up to `n` bytes at `offset`. Returns the count (short only at the end)
  // or -1 on a read failure.
  virtual int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;
  virtual uint64_t Size() const = 0;
};

// Bytes held by the caller; they must outlive the object.
class MemoryAccess : public RandomAccess {
 public:
  MemoryAccess(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override;
  uint64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A plain file opened read-only. Its size is fixed at the open: reads never
// reach past it, whatever the file does later.
class InputFile : public RandomAccess {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` (UTF-8); with `follow_links` false a symbolic link at the
  // last component is refused. 0 or errno (see env.h).
  int Open(const std::string& path, bool follow_links = true);
  // Opens a second handle on a file the caller holds open (its descriptor).
  int Adopt(intptr_t handle);
  // Closes the file; 0 or errno.
  int Close();
  int64_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override;
  uint64_t Size() const override { return size_; }
  // As the file was at its last successful open; the reference lives as long
  // as the object.
  const FileIdentity& identity() const { return id_; }
  // errno of the last failed open or read; 0 when none failed.
  int error() const { return error_; }

 private:
  int Take(int rc, std::unique_ptr<ReadableFile> f);
  std::unique_ptr<ReadableFile> file_;
  FileIdentity id_;
  uint64_t size_ = 0;
  int error_ = 0;
};

// Files a destination must never be (the volumes an archive handle reads).
class ProtectedFiles {
 public:
  virtual ~ProtectedFiles() = default;
  virtual bool Protects(const FileIdentity& id) const = 0;
};

// A destination file: created or emptied, never through a symbolic link at the
// final path component, owner-only permissions for new files; a plain file or
// the null device.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the destination; when `keep` protects the file found there, refuses
  // it (error EBUSY) before a byte of it changes, else empties it.
  bool Create(const std::string& path, const ProtectedFiles* keep = nullptr);
  bool Write(const uint8_t* data, size_t n);
  bool Close();
  // errno of the last failure; 0 when none failed.
  int error() const { return error_; }

 private:
  std::unique_ptr<WritableFile> file_;
  int error_ = 0;
};

// Local DOS date and time of a Unix time.
uint32_t UnixToDosTime(int64_t unix_seconds);

}  // namespace rarlib

#endif  // RARLIB_FILE_IO_H_
