/*
 * Classifies what the plug-in delivered for the member at the cursor by having it write into a
 * private staged file and then inspecting that file. StagedFile reserves a unique empty file with
 * mkostemp and unlinks it on destruction unless keep() cleared its path. deliver has the plug-in
 * write over that path, then uses lstat to tell the kind and size.
 */
#include "tools/archost/delivery.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/archost/text.h"

namespace archost {

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::File:
      return "file";
    case Kind::Directory:
      return "directory";
    case Kind::Link:
      return "link";
    default:
      return "unknown";
  }
}

StagedFile::StagedFile(const std::string& folder) {
  std::string templ = folder + "/.archost-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  // mkostemp rewrites the six X's in place, so it needs this writable, NUL-terminated copy; on
  // failure path_ stays empty, ok() is false and nothing is unlinked.
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  ::close(fd);
  path_ = buf.data();
}

StagedFile::~StagedFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string tempFolder() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != 0 ? t : "/tmp";
}

Delivery deliver(Session& s, const std::vector<std::string>& passwords, const StagedFile& file) {
  Delivery d;
  const std::u16string wide = toUtf16(file.path());
  // Read before the extraction, which may move the cursor and rewrite the context.
  const uint32_t declared = s.context().unpackedSize;
  d.rc = s.extractWithPasswords(passwords, [&] {
    return s.api().readToFile(&s.context(), wide.c_str());
  });
  struct stat st;
  // The size is kept even when rc fails, so a failure can report how many bytes arrived.
  d.present = lstat(file.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (d.present) d.size = static_cast<uint64_t>(st.st_size);
  if (d.rc != ARCH_OK) return d;
  if (!d.present) {
    d.kind = Kind::Directory;
  } else {
    // A file that ends early fails; a link delivers its text, at most its declared size.
    d.kind = d.size < declared ? Kind::Link : Kind::File;
  }
  return d;
}

}  // namespace archost
