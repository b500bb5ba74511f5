// Plain files the library reads and writes on its own behalf (archives, their
// volumes, spills, destinations), in folders that other users may share.
//
// An open never blocks and never ends in anything but a regular file: the name
// is opened with O_NONBLOCK (a FIFO without a peer cannot hold the call), the
// type is checked on the descriptor, and only then is O_NONBLOCK cleared. A
// FIFO, device, socket or directory answers PLAT_E_NOT_REGULAR at once (with
// one stated exception, the null device as a destination). Files created are
// owner-only (0600). Every call returns 0 or the system error number and never
// throws; descriptors are close-on-exec and work with the calls of file.h.
#pragma once

#include <cstdint>

#include "platform/file.h"

// The error number for "not a plain file". Chosen from errno's space so that
// the system's text can name it ("No such device").
int platErrNotRegular();

// Rules of platFileOpenPlain.
constexpr unsigned PLAT_PLAIN_NO_FOLLOW = 0x1;    // a symbolic link as the last component is refused (ELOOP)
constexpr unsigned PLAT_PLAIN_NULL_DEVICE = 0x2;  // the system's null device is accepted too

// Opens the plain file at `utf8Path` (UTF-8). Dispositions as platFileOpen,
// except that nothing is emptied here: a caller that replaces contents writes
// them and then cuts the file with platFileTruncate, so the identity of the
// file can be checked before a byte of it changes.
int platFileOpenPlain(const char* utf8Path, unsigned access, PlatDisposition disposition,
                      unsigned rules, PlatFile* out);
// The same for a UTF-16 path.
int platFileOpenPlainW(const char16_t* path, unsigned access, PlatDisposition disposition,
                       unsigned rules, PlatFile* out);

// What tells one file from another, and whether it changed.
struct PlatFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
  bool regular = false;
};

// Identity of an open file.
int platFileIdentity(PlatFile f, PlatFileId* out);
// Identity of the object a name stands for, never following a final link
// (ENOENT when there is none).
int platPathIdentity(const char* utf8Path, PlatFileId* out);
int platPathIdentityW(const char16_t* path, PlatFileId* out);

// Same device and inode.
inline bool platSameFile(const PlatFileId& a, const PlatFileId& b) {
  return a.device == b.device && a.inode == b.inode;
}
// Same file, same size, same modification time.
inline bool platUnchanged(const PlatFileId& a, const PlatFileId& b) {
  return platSameFile(a, b) && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

// A second descriptor for the same open file (close-on-exec).
int platFileDuplicate(PlatFile f, PlatFile* out);
