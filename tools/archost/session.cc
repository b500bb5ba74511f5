/*
 * Wraps the plug-in's open calls for one archive around a context that starts zero-filled.
 * openPath tries the open and retries with further candidate passwords. openOnce picks the plug-in
 * entry point: a UTF-16 path, a host stream, or a read-only memory map. The stream and the map
 * live in the session, so they outlive the open and are released in the destructor or by the next
 * attempt.
 */
#include "tools/archost/session.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/archost/host_stream.h"
#include "tools/archost/text.h"

namespace archost {

Session::Session(const PluginApi& api) : api_(api) {}

Session::~Session() {
  // close runs whether or not an open succeeded. The map is released only afterwards, so the bytes
  // stay mapped while the plug-in closes.
  api_.close(&ctx_);
  if (map_ != nullptr) munmap(map_, mapSize_);
}

int32_t Session::setPassword(const std::string& utf8) {
  const std::u16string wide = toUtf16(utf8);
  return api_.setKey(&ctx_, wide.c_str());
}

int32_t Session::openBytes(const uint8_t* data, uint32_t size) {
  return api_.openBuffer(&ctx_, data, size, 0, nullptr);
}

int32_t Session::openPath(const std::string& path, Via via,
                          const std::vector<std::string>& passwords, std::string& error) {
  // The loop starts at 1 because candidate 0 is taken to be set already, matching inUse_'s initial
  // 0.
  int32_t rc = openOnce(path, via, error);
  // A failed open drops the password: set the next candidate and open again.
  for (size_t i = 1; i < passwords.size() && rc == ARCH_E_EMPTY && error.empty(); ++i) {
    // A candidate that setKey rejects is skipped without another open.
    if (setPassword(passwords[i]) != ARCH_OK) continue;
    inUse_ = i;
    rc = openOnce(path, via, error);
  }
  return rc;
}

int32_t Session::openOnce(const std::string& path, Via via, std::string& error) {
  const std::u16string wide = toUtf16(path);
  if (via == Via::File) return api_.openFile(&ctx_, wide.c_str(), 0);

  if (via == Via::Stream) {
    // A retry replaces the previous stream, destroying it.
    stream_ = std::make_unique<HostFileStream>(path);
    if (!stream_->ok()) {
      error = "cannot open the file";
      return ARCH_E_OPEN;
    }
    return api_.openStream(&ctx_, stream_.get(), nullptr);
  }

  // Buffer: map the file read-only; the plug-in spills it without another copy.
  if (map_ != nullptr) {
    munmap(map_, mapSize_);
    map_ = nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the file";
    return ARCH_E_OPEN;
  }
  struct stat st;
  // The file size must fit the uint32_t that openBytes passes on.
  if (fstat(fd, &st) != 0 || st.st_size > INT64_C(0xFFFFFFFF)) {
    ::close(fd);
    error = "too large for a memory buffer (4 GiB or more)";
    return ARCH_E_OPEN;
  }
  mapSize_ = static_cast<size_t>(st.st_size);
  // An empty file still passes a non-null pointer, with size 0.
  static const uint8_t kNothing = 0;
  const uint8_t* data = &kNothing;
  if (mapSize_ > 0) {
    map_ = mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map_ == MAP_FAILED) {
      map_ = nullptr;
      ::close(fd);
      error = "cannot map the file";
      return ARCH_E_OPEN;
    }
    data = static_cast<const uint8_t*>(map_);
  }
  ::close(fd);
  return openBytes(data, static_cast<uint32_t>(mapSize_));
}

}  // namespace archost
