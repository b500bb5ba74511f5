// What the plug-in delivers for the member at the cursor, seen through a file: the harness
// extracts with ArchReadMemberToFile into a fresh private file and looks at what is there.
// A file tells exactly what was delivered, which a caller's buffer cannot (the buffer
// export reports no length), and it tells the member's kind:
// - directory: the plug-in created nothing (it deletes a file standing at the path);
// - link: fewer bytes than declared arrived and the member still passed (a symbolic link
//   delivers its target's text, at most its declared size; a file that ends early fails);
// - file: everything else that extracted, links whose text fills their declared size
//   among them (a RAR 5 link declares and delivers 0 bytes): the interface tells no more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archost/session.h"

namespace archost {

enum class Kind { Unknown, File, Directory, Link };

// "file", "directory", "link", "unknown".
const char* kindName(Kind kind);

// A file created exclusively (mode 0600) in a folder, removed on destruction unless kept.
class StagedFile {
 public:
  explicit StagedFile(const std::string& folder);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }  // why it could not be created
  void keep() { path_.clear(); }                         // it was moved away

 private:
  std::string path_;
  std::string error_;
};

struct Delivery {
  int32_t rc = ARCH_E_FAILED;  // the plug-in's code for the extraction
  Kind kind = Kind::Unknown;
  uint64_t size = 0;  // bytes in the file afterwards
  bool present = false;  // the file exists afterwards
};

// Extracts the member at the cursor into `file` (trying the candidate passwords as
// Session::extractWithPasswords does) and looks at the result.
Delivery deliver(Session& s, const std::vector<std::string>& passwords, const StagedFile& file);

// The private folder for staged files: $TMPDIR, else /tmp.
std::string tempFolder();

}  // namespace archost
