/*
 * Opens files for the library with their type checked on the descriptor, and reads identities to
 * compare later. platFileOpenPlain opens non-blocking, refuses anything but a regular file (or the
 * null device when asked) with ENODEV, and only then clears O_NONBLOCK. The W forms convert the
 * path through PathBuffer and hand off. Identity comes from fstat for a descriptor and from lstat
 * for a name, so a final link is described rather than followed.
 */
#include "platform/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_buffer.h"

namespace {

bool isNullDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

void fillId(const struct stat& st, PlatFileId* out) {
  out->device = uint64_t(st.st_dev);
  out->inode = uint64_t(st.st_ino);
  out->size = int64_t(st.st_size);
  // Whole seconds are scaled to nanoseconds and the fraction added: 2 s and 5 ns give 2000000005.
  out->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  out->regular = S_ISREG(st.st_mode);
}

}  // namespace

int platErrNotRegular() { return ENODEV; }

int platFileOpenPlain(const char* utf8Path, unsigned access, PlatDisposition disposition,
                      unsigned rules, PlatFile* out) {
  if (!out) return EINVAL;
  *out = PLAT_NO_FILE;
  if (!utf8Path) return EINVAL;
  // O_NOCTTY keeps a terminal from becoming the controlling terminal, and O_NONBLOCK keeps a FIFO
  // without a peer from holding the open.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const bool r = access & PLAT_ACCESS_READ, w = access & PLAT_ACCESS_WRITE;
  flags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  if (rules & PLAT_PLAIN_NO_FOLLOW) flags |= O_NOFOLLOW;
  switch (disposition) {
    // O_TRUNC is never set: TRUNCATE_EXISTING and CREATE_ALWAYS leave the contents for the caller
    // to cut with platFileTruncate.
    case PLAT_OPEN_EXISTING: case PLAT_TRUNCATE_EXISTING: break;
    case PLAT_OPEN_ALWAYS: case PLAT_CREATE_ALWAYS: flags |= O_CREAT; break;
    case PLAT_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    default: return EINVAL;
  }
  int fd;
  do {
    fd = ::open(utf8Path, flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO opened for writing without a reader, or a device without its driver.
    return errno == ENXIO ? platErrNotRegular() : errno;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // The type is checked while the descriptor is still non-blocking, so a rejected object is closed
  // without ever blocking.
  const bool accepted = S_ISREG(st.st_mode) ||
                        ((rules & PLAT_PLAIN_NULL_DEVICE) && isNullDevice(st));
  if (!accepted) {
    ::close(fd);
    return platErrNotRegular();
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  *out = fd;
  return 0;
}

int platFileOpenPlainW(const char16_t* path, unsigned access, PlatDisposition disposition,
                       unsigned rules, PlatFile* out) {
  // Cleared here because a PathBuffer failure returns before platFileOpenPlain would clear it.
  if (out) *out = PLAT_NO_FILE;
  PathBuffer p(path);
  if (!p.ok()) return p.error();
  return platFileOpenPlain(p.c_str(), access, disposition, rules, out);
}

int platFileIdentity(PlatFile f, PlatFileId* out) {
  if (!out) return EINVAL;
  *out = PlatFileId{};
  struct stat st;
  if (::fstat(f, &st) != 0) return errno;
  fillId(st, out);
  return 0;
}

int platPathIdentity(const char* utf8Path, PlatFileId* out) {
  if (!out || !utf8Path) return EINVAL;
  *out = PlatFileId{};
  struct stat st;
  if (::lstat(utf8Path, &st) != 0) return errno;
  fillId(st, out);
  return 0;
}

int platPathIdentityW(const char16_t* path, PlatFileId* out) {
  if (out) *out = PlatFileId{};
  PathBuffer p(path);
  if (!p.ok()) return p.error();
  return platPathIdentity(p.c_str(), out);
}

int platFileDuplicate(PlatFile f, PlatFile* out) {
  if (!out) return EINVAL;
  *out = ::fcntl(f, F_DUPFD_CLOEXEC, 0);
  if (*out < 0) {
    *out = PLAT_NO_FILE;
    return errno;
  }
  return 0;
}
