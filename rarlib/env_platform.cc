// The engine's file environment on platform/: plain files only, opened without
// blocking, read by offset.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/file.h"
#include "platform/plain_file.h"
#include "rarlib/env.h"

namespace rarlib {
namespace {

FileIdentity IdentityOf(PlatFile f) {
  PlatFileId id;
  FileIdentity out;
  if (platFileIdentity(f, &id) == 0) {
    out.device = id.device;
    out.inode = id.inode;
    // A negative size from the platform is recorded as 0; if the identity query fails, every field
    // stays 0, so two such files compare as the same file.
    out.size = id.size > 0 ? static_cast<uint64_t>(id.size) : 0;
    out.mtime_ns = id.mtimeNs;
  }
  return out;
}

// Closes `*f` the first time and answers 0 after: files close at Close and again,
// harmlessly, in their destructors.
int CloseOnce(PlatFile* f) {
  if (*f == PLAT_NO_FILE) return 0;
  const int rc = platFileClose(*f);
  *f = PLAT_NO_FILE;
  return rc;
}

class PlatformReadable : public ReadableFile {
 public:
  // The identity is taken once, at open, so identity() keeps describing the file as it was opened
  // even after it changes or is closed.
  explicit PlatformReadable(PlatFile f) : f_(f), id_(IdentityOf(f)) {}
  ~PlatformReadable() override { Close(); }
  int ReadAt(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
    *got = 0;
    // After Close, reads fail with the not-plain error rather than touching a closed handle.
    if (f_ == PLAT_NO_FILE) return platErrNotRegular();
    // An offset beyond INT64_MAX cannot be passed on, so it reads as past the end: 0 with *got 0.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    return platFileReadAt(f_, buf, n, static_cast<int64_t>(offset), got);
  }
  const FileIdentity& identity() const override { return id_; }
  int Close() override { return CloseOnce(&f_); }

 private:
  PlatFile f_;
  FileIdentity id_;
};

class PlatformWritable : public WritableFile {
 public:
  explicit PlatformWritable(PlatFile f) : f_(f), id_(IdentityOf(f)) {}
  ~PlatformWritable() override { Close(); }
  int Empty() override {
    PlatFileId id;
    const int rc = platFileIdentity(f_, &id);
    if (rc != 0) return rc;
    // Only a plain file that holds bytes is cut: some file systems (ext4) take a
    // truncation to zero as a replace-by-rewrite and force the new contents to
    // disk at close, which would make extraction into a fresh file wait for it.
    return id.regular && id.size > 0 ? platFileTruncate(f_, 0) : 0;
  }
  int Append(const uint8_t* data, size_t n) override {
    size_t put = 0;
    return platFileWrite(f_, data, n, &put);
  }
  const FileIdentity& identity() const override { return id_; }
  int Close() override { return CloseOnce(&f_); }

 private:
  PlatFile f_;
  FileIdentity id_;
};

class PlatformEnv : public FileEnv {
 public:
  int OpenReadable(const std::string& path, bool follow_links,
                   std::unique_ptr<ReadableFile>* out) override {
    PlatFile f;
    // PLAT_OPEN_EXISTING makes a missing file fail instead of creating it; PLAT_PLAIN_NO_FOLLOW is
    // added only when links must not be followed.
    const int rc = platFileOpenPlain(path.c_str(), PLAT_ACCESS_READ, PLAT_OPEN_EXISTING,
                                     follow_links ? 0 : PLAT_PLAIN_NO_FOLLOW, &f);
    if (rc != 0) return rc;
    return Wrap(f, out);
  }
  int AdoptReadable(intptr_t handle, std::unique_ptr<ReadableFile>* out) override {
    PlatFileId id;
    // A descriptor outside 0..INT32_MAX is refused before the platform is asked about it.
    if (handle < 0 || handle > INT32_MAX) return platErrNotRegular();
    int rc = platFileIdentity(PlatFile(handle), &id);
    if (rc != 0) return rc;
    // The caller's descriptor is checked to be a plain file before anything is duplicated, so a
    // refusal leaves nothing to close.
    if (!id.regular) return platErrNotRegular();
    PlatFile f;
    // The wrapper owns only this duplicate; closing it leaves the caller's descriptor open.
    rc = platFileDuplicate(PlatFile(handle), &f);
    if (rc != 0) return rc;
    return Wrap(f, out);
  }
  int OpenWritable(const std::string& path, std::unique_ptr<WritableFile>* out) override {
    PlatFile f;
    // PLAT_OPEN_ALWAYS creates a missing destination, and PLAT_PLAIN_NULL_DEVICE admits the null
    // device besides plain files.
    const int rc = platFileOpenPlain(path.c_str(), PLAT_ACCESS_WRITE, PLAT_OPEN_ALWAYS,
                                     PLAT_PLAIN_NO_FOLLOW | PLAT_PLAIN_NULL_DEVICE, &f);
    if (rc != 0) return rc;
    // When the wrapper cannot be allocated, the freshly opened file is closed here so it does not
    // stay open.
    out->reset(new (std::nothrow) PlatformWritable(f));
    if (!*out) {
      platFileClose(f);
      return ENOMEM;
    }
    return 0;
  }

 private:
  static int Wrap(PlatFile f, std::unique_ptr<ReadableFile>* out) {
    out->reset(new (std::nothrow) PlatformReadable(f));
    if (!*out) {
      platFileClose(f);
      return ENOMEM;
    }
    return 0;
  }
};

// Null stands for the default environment, so that no PlatformEnv has to exist before first use.
std::atomic<FileEnv*> g_env{nullptr};

}  // namespace

int NotPlainError() { return platErrNotRegular(); }

FileEnv* DefaultFileEnv() {
  static PlatformEnv env;
  return &env;
}

FileEnv* CurrentFileEnv() {
  // The acquire load pairs with the exchange in SetFileEnv, so a handle sees the environment fully
  // built.
  FileEnv* env = g_env.load(std::memory_order_acquire);
  return env != nullptr ? env : DefaultFileEnv();
}

FileEnv* SetFileEnv(FileEnv* env) {
  FileEnv* previous = g_env.exchange(env, std::memory_order_acq_rel);
  // A previous null is answered as the default, so passing the result back to SetFileEnv restores
  // the earlier state.
  return previous != nullptr ? previous : DefaultFileEnv();
}

}  // namespace rarlib
