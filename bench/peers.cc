/*
 * Provides the comparison operations for the benchmarks: libarchive's walk, scan and extract, a
 * header-only pass through the RAR library, and raw read, read-plus-decrypt and write floors. Each
 * function opens, works and releases its resources within one call and returns false on any
 * failure. The scan and read functions fill a caller-owned buffer and report the bytes delivered
 * through *bytes.
 */
#include "bench/peers.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "bench/host_ops.h"
#include "rarlib/rar.h"

namespace bench {
namespace {

// 1 MiB is the libarchive read block and the size of each raw read and write.
constexpr size_t kPiece = 1 << 20;

// Creates a libarchive reader limited to the RAR and RAR 5 formats and frees it on scope exit.
// Open rejects a reader that failed to allocate.
struct PeerReader {
  archive* a = archive_read_new();
  PeerReader() {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
  }
  ~PeerReader() { archive_read_free(a); }
  bool Open(const std::string& path) {
    return a && archive_read_open_filename(a, path.c_str(), kPiece) == ARCHIVE_OK;
  }
};

}  // namespace

bool PeerWalk(const std::string& path) {
  PeerReader r;
  if (!r.Open(path)) return false;
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    // Skips each member's data, so only header parsing and seeking are measured. Success requires
    // reaching ARCHIVE_EOF.
    if (archive_read_data_skip(r.a) != ARCHIVE_OK) return false;
  }
  return rc == ARCHIVE_EOF;
}

bool PeerScan(const std::string& path, std::vector<uint8_t>* buffer, uint64_t* bytes) {
  PeerReader r;
  if (!r.Open(path)) return false;
  archive_entry* e;
  int rc;
  uint64_t total = 0;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    // Each member is read into the start of the same buffer, up to its size. Data past the buffer
    // is left unread, and libarchive skips it at the next header.
    size_t at = 0;
    for (;;) {
      if (at == buffer->size()) break;
      la_ssize_t n = archive_read_data(r.a, buffer->data() + at, buffer->size() - at);
      if (n < 0) return false;
      if (n == 0) break;
      at += static_cast<size_t>(n);
    }
    total += at;
  }
  *bytes = total;
  return rc == ARCHIVE_EOF;
}

bool PeerExtract(const std::string& path, const std::string& destPath) {
  PeerReader r;
  if (!r.Open(path)) return false;
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    // Every member is written over the same destination file, so only the last member remains.
    if (!FreshEmptyFile(destPath)) return false;
    int fd = ::open(destPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    rc = archive_read_data_into_fd(r.a, fd);
    ::close(fd);
    if (rc != ARCHIVE_OK) return false;
  }
  return rc == ARCHIVE_EOF;
}

bool HeadersOnce(const std::string& path, const std::string& password) {
  RAROpenArchiveDataEx open = {};
  open.ArcName = path.c_str();
  open.OpenMode = RAR_OM_LIST;
  RARHANDLE h = RAROpenArchiveEx(&open);
  if (!h) return false;
  // The password is set after opening and before the first header is read.
  if (!password.empty()) RARSetPassword(h, password.c_str());
  // One header per thread, reused on every call.
  static thread_local RARHeaderDataEx header;
  int n = 0;
  while (RARReadHeaderEx(h, &header) == 0) {
    RARProcessFileW(h, RAR_SKIP, nullptr, nullptr);
    n++;
  }
  // Succeeds only when the close succeeds and at least one header was read.
  return RARCloseArchive(h) == 0 && n > 0;
}

bool RawRead(const std::string& path, std::vector<uint8_t>* buffer, uint64_t* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  uint64_t total = 0;
  ssize_t n = 0;
  // Reads until the buffer is full or end of file is reached: a 2.5 MiB buffer takes pieces of 1,
  // 1 and 0.5 MiB.
  while (total < buffer->size()) {
    const size_t piece = std::min<size_t>(kPiece, buffer->size() - total);
    n = ::read(fd, buffer->data() + total, piece);
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  *bytes = total;
  // Fails on a read error or an empty result. A file shorter than the buffer still succeeds.
  return n >= 0 && total > 0;
}

bool RawReadDecrypt(const std::string& path, std::vector<uint8_t>* buffer, uint64_t* bytes) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // A fixed key and IV: the plaintext is meaningless, and only the cost of reading plus one
  // AES-256-CBC pass is measured.
  const uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  int fd = ok ? ::open(path.c_str(), O_RDONLY) : -1;
  uint64_t total = 0;
  ssize_t n = 0;
  while (fd >= 0 && total < buffer->size()) {
    const size_t piece = std::min<size_t>(kPiece, buffer->size() - total);
    n = ::read(fd, buffer->data() + total, piece);
    if (n <= 0) break;
    // Rounds the read down to whole 16-byte blocks: 1000 bytes decrypt 992. The last 8 bytes still
    // count in total but stay as read.
    const int whole = static_cast<int>(n & ~ssize_t{15});
    int out = 0;
    uint8_t* at = buffer->data() + total;
    // Decrypts in place inside the caller's buffer.
    if (EVP_DecryptUpdate(ctx, at, &out, at, whole) != 1) ok = false;
    total += static_cast<uint64_t>(n);
  }
  if (fd >= 0) ::close(fd);
  EVP_CIPHER_CTX_free(ctx);
  *bytes = total;
  return ok && fd >= 0 && n >= 0 && total > 0;
}

bool RawWrite(const std::string& dir, const uint8_t* data, uint64_t size) {
  const std::string path = dir + "/raw_write.bin";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  uint64_t at = 0;
  while (at < size) {
    // Writes in pieces of at most 1 MiB; the last piece takes whatever remains.
    size_t piece = size - at < kPiece ? static_cast<size_t>(size - at) : kPiece;
    ssize_t n = ::write(fd, data + at, piece);
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
  }
  ::close(fd);
  ::unlink(path.c_str());
  // Succeeds only when every byte was written before a failed or zero-length write stopped the
  // loop.
  return at == size;
}

}  // namespace bench
