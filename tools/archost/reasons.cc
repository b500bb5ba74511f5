/*
 * Turns failures into causes a person can read. openFailureReason checks the file on disk first
 * (existence, type, size, read permission) and uses the plug-in's code only when the file itself
 * looks fine. memberFailureReason picks the first matching cause in a fixed priority.
 * looksLikeVolume reads the file name and then probes for sibling volumes on disk, and methodName
 * names method bytes.
 */
#include "tools/archost/reasons.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace archost {

namespace {

// True for any path stat succeeds on, whatever its type.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// True only when the range from `from` to the end is non-empty and all digits. ("r00", 1) gives
// true and ("r", 1) gives false.
bool endsWithDigits(const std::string& s, size_t from) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string openFailureReason(const std::string& path, int32_t rc, bool passwordGiven) {
  struct stat st;
  // errno is read straight after the failed stat, before any call that could change it.
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such file" : std::string("cannot reach it: ") + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "not a regular file (a device, pipe or socket)";
  if (st.st_size == 0) return "the file is empty";
  // A file of 1 to 20 bytes gets this reason whatever `rc` says, because the disk checks take
  // priority over the code.
  if (st.st_size <= 20) {
    return "the file is too small to be an archive (" + std::to_string(st.st_size) +
           " bytes; a RAR archive with a member has more than 20)";
  }
  // This runs after the type and size checks, so a readable-looking regular file that the process
  // may not read is still caught before the code is consulted.
  if (access(path.c_str(), R_OK) != 0) return std::string("cannot read it: ") + std::strerror(errno);
  switch (rc) {
    case ARCH_E_EMPTY:
      return passwordGiven
                 ? "no member found: the headers are encrypted and no password given fits, or "
                   "the archive has no member or a broken first header"
                 : "no member found: the headers are encrypted (give --password), or the archive "
                   "has no member or a broken first header";
    case ARCH_E_OPEN:
      return "not a RAR archive, or it cannot be read";
    case ARCH_E_FILE:
      return "no temporary file could be created in $TEMP";
    case ARCH_STAT_ERR_NO_MEMORY:
    case ARCH_STAT_ERR_FAILED:
      return "out of memory";
    case ARCH_STAT_ERR_SHORT_READ:
      return "the file could not be read through the host stream";
    case ARCH_STAT_ERR_SHORT_WRITE:
      return "the temporary copy could not be written in $TEMP";
    default:
      return "the plug-in refused it";
  }
}

std::string memberFailureReason(const MemberFailure& f) {
  // Priority: encryption, then size, then volume, then "data error". A member with delivered =
  // 4294967296 (1 << 32) that is not encrypted reports the size cause.
  if (f.encrypted) return f.passwordGiven ? "wrong password" : "password missing";
  if (f.delivered >= (UINT64_C(1) << 32) || f.declared == 0xFFFFFFFFu) {
    return "size of 4 GiB or more";
  }
  if (f.lastMember && f.volumeSet) return "continues in another volume";
  return "data error";
}

bool looksLikeVolume(const std::string& path) {
  // Takes the last component after '/' and lowercases it; '\' is not treated as a separator here.
  const std::string name = lower(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  // `stem` comes from the original path, so it keeps case and folders: "/d/Set.RAR" gives
  // "/d/Set", and the probes below append lowercase suffixes to it.
  const std::string stem = path.substr(0, path.size() - ext.size() - 1);
  // name.r00, name.r01, ...
  if (ext.size() == 3 && ext[0] == 'r' && endsWithDigits(ext, 1)) return true;
  if (ext != "rar") return false;
  // name.partN.rar
  const size_t part = name.rfind(".part", dot);
  // For "set.part3.rar", dot is 9 and part is 3. Since 8 < 9 and "3" is all digits, the result is
  // true. ".part.rar" has nothing between and fails.
  if (part != std::string::npos && part + 5 < dot && endsWithDigits(name.substr(0, dot), part + 5)) {
    return true;
  }
  // Otherwise a plain ".rar" counts as a volume only when one of these siblings exists on disk.
  return exists(stem + ".r00") || exists(stem + ".part2.rar") || exists(stem + ".part02.rar") ||
         exists(stem + ".part002.rar");
}

std::string methodName(uint32_t method) {
  static const char* const kNames[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  // 48 to 53 index 0 to 5, so 51 gives "normal" and 54 gives "54".
  if (method >= 48 && method <= 53) return kNames[method - 48];
  return std::to_string(method);
}

}  // namespace archost
