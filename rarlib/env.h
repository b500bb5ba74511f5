// The engine's window on the file system: a small interface through which it
// opens archive volumes for reading and creates destination files. The engine
// never talks to the operating system itself; the product supplies the
// implementation (env_platform.cc, on platform/), and tests put one in front
// of it to inject read, write, open and disk-full faults.
//
// Every result carries the system's error number (errno), so that a file that
// does not exist (ENOENT) is told apart from exhausted resources (EMFILE,
// ENFILE, ENOMEM) and from a name that is not a plain file (NotPlainError()).
#ifndef RARLIB_ENV_H_
#define RARLIB_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rarlib {

// What tells one file from another, and whether it changed since it was seen.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;

  bool SameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool Unchanged(const FileIdentity& o) const {
    return SameFile(o) && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// A plain file open for reading at any offset.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `n` bytes at `offset`; *got is short only at the end of the
  // file. 0 or errno.
  virtual int ReadAt(uint64_t offset, uint8_t* buf, size_t n, size_t* got) = 0;
  // As the file was when it was opened; the reference lives as long as the
  // object.
  virtual const FileIdentity& identity() const = 0;
  // 0 or errno; the file is closed either way. Closing twice is harmless.
  virtual int Close() = 0;
};

// A destination file open for writing from its start.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Drops whatever the file held (nothing to do for a device). 0 or errno.
  virtual int Empty() = 0;
  // Writes all `n` bytes; 0 or errno (ENOSPC for a full disk).
  virtual int Append(const uint8_t* data, size_t n) = 0;
  // As for ReadableFile.
  virtual const FileIdentity& identity() const = 0;
  // 0 or errno; the file is closed either way. Closing twice is harmless.
  virtual int Close() = 0;
};

class FileEnv {
 public:
  virtual ~FileEnv() = default;
  // Opens the plain file at `path` (UTF-8) for reading, never waiting for a
  // peer (a FIFO is refused at once). With `follow_links` false a symbolic
  // link at the last component is refused.
  virtual int OpenReadable(const std::string& path, bool follow_links,
                           std::unique_ptr<ReadableFile>* out) = 0;
  // An independent handle on a plain file the caller holds open, given as
  // the system's descriptor; the caller's descriptor stays the caller's.
  virtual int AdoptReadable(intptr_t handle, std::unique_ptr<ReadableFile>* out) = 0;
  // Opens the destination at `path`, creating it owner-only when missing,
  // never through a symbolic link at the last component and never anything
  // but a plain file or the system's null device. Its contents stay as they
  // are until Empty.
  virtual int OpenWritable(const std::string& path, std::unique_ptr<WritableFile>* out) = 0;
};

// The error number for a name that is neither a plain file nor (for a
// destination) the null device: a FIFO, socket, device or directory.
int NotPlainError();

// The implementation on the operating system; it lives as long as the process.
FileEnv* DefaultFileEnv();
// The environment every engine handle uses from now on: the default unless a
// test has replaced it. SetFileEnv replaces it process-wide (null restores
// the default) and returns the previous one; call it only while no handle is
// in use. It does not take `env` over: the caller keeps it alive until it has
// been replaced and every file opened through it is closed.
FileEnv* CurrentFileEnv();
FileEnv* SetFileEnv(FileEnv* env);

}  // namespace rarlib

#endif  // RARLIB_ENV_H_
