// What a member's name says beyond its text: whether it is an alternate data stream
// (the plug-in names those OWNER:STREAM, right after their owner), and whether an
// extractor on Windows or Unix that writes names as they stand would land outside its
// destination folder.
#pragma once

#include <string>

namespace archost {

// Follows the members in walk order and tells stream members apart: a stream's name is
// the name of the last member before it that is not a stream, then ':' and more, or ':'
// and more when it has no owner. The interface carries no kind, so a file named like
// that after such a member is taken for a stream too.
class StreamTracker {
 public:
  // True when `name` is a stream member's name; call once per member, in order.
  bool next(const std::string& name);
  // The owner's name of the member last seen as a stream (empty for none).
  const std::string& owner() const { return owner_; }

 private:
  std::string owner_;
  bool haveOwner_ = false;
};

// Why a Windows or Unix extractor would write the member named `name` outside its
// destination, or empty when neither would: a ".." component with either separator
// (also ".. " and "..." forms Windows trims to it), an absolute path, a drive letter, a
// UNC or device path, a reserved device name (CON, NUL, COM1...). For a stream member
// (`ownerLength` is then the length of its owner's name) the stream name after the ':'
// is judged as a path of its own as well.
std::string escapeReason(const std::string& name, size_t ownerLength = std::string::npos);

// The file name, relative to the destination, that `archost extract` writes a stream
// member to: beside its owner's safe path, the owner's last component followed by the
// stream name with every '/', '\' and ':' turned into '_', so the stream is one file
// whatever its name holds. Empty when nothing safe is left.
std::string streamFilePath(const std::string& ownerSafePath, const std::string& name,
                           size_t ownerLength);

}  // namespace archost
