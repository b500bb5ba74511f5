/*
 * Classifies archive member names. StreamTracker walks the members in order and remembers the last
 * name that was not a stream as the owner, so that a later name made of that owner, ':' and more
 * counts as a stream. escapeReason runs a fixed series of path checks over the whole name: a
 * double separator, a leading separator, a drive letter, then climbing dot runs and device names
 * in each component. For a stream it also runs them over the part after the owner's ':'.
 * streamFilePath flattens that part into one file name appended to the owner's safe path.
 */
#include "tools/archost/member_name.h"

#include <cctype>
#include <vector>

namespace archost {

bool StreamTracker::next(const std::string& name) {
  // At least one character must follow the ':'. With owner "a.txt" (5), "a.txt:x" (size 7 > 6) is
  // owned, but "a.txt:" (size 6) is not, and it becomes the new owner below.
  const bool owned = haveOwner_ && name.size() > owner_.size() + 1 &&
                     name.compare(0, owner_.size(), owner_) == 0 && name[owner_.size()] == ':';
  if (owned) return true;
  // A ':' followed by more text is an ownerless stream. Clearing the owner keeps later names from
  // being matched against a stale one, so owner() reads empty.
  if (name.size() > 1 && name[0] == ':') {
    owner_.clear();
    haveOwner_ = false;
    return true;
  }
  // Any other name, including a lone ':', becomes the owner for the members that follow.
  owner_ = name;
  haveOwner_ = true;
  return false;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> components(const std::string& path) {
  // The list starts with one empty component, so "/a" gives "", "a" and "a//b" gives "a", "", "b".
  // Empty components neither climb nor name a device.
  std::vector<std::string> out(1);
  for (char c : path) {
    if (isSeparator(c)) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Windows drops trailing dots and spaces from a component: "..", ".. " and "..."
// all climb or mean nothing.
bool climbs(const std::string& part) {
  // Spaces are ignored and any other character ends the test. "..", ". ." and "..." give true; "."
  // and " " give false.
  size_t dots = 0;
  for (char c : part) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension or trailing
// spaces: Windows opens the device wherever the path puts it.
bool isDeviceName(const std::string& part) {
  // The base is the text before the first dot, uppercased, with trailing spaces trimmed. "nul.txt"
  // gives "NUL", and "com1 .log" gives "COM1".
  std::string base = upper(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  // Exactly one ASCII digit may follow COM or LPT, so "COM10" (size 5) is not matched.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         std::isdigit(static_cast<unsigned char>(base[3]));
}

std::string pathReason(const std::string& path) {
  // This test comes before the single-separator test, so "\\srv" is reported as UNC rather than as
  // absolute.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    return "UNC or device path";
  }
  if (!path.empty() && isSeparator(path[0])) return "absolute path";
  // Only a drive letter at the very start counts. "C:x" matches, while "a/C:x" goes on to the
  // component checks.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return "drive letter";
  }
  // The first component that fails decides the reason.
  for (const std::string& part : components(path)) {
    if (climbs(part)) return "'..' component";
    if (isDeviceName(part)) return "device name";
  }
  return std::string();
}

}  // namespace

std::string escapeReason(const std::string& name, size_t ownerLength) {
  std::string why = pathReason(name);
  // The stream part is judged only when the whole name passed and `ownerLength` points inside the
  // name.
  if (!why.empty() || ownerLength == std::string::npos || ownerLength >= name.size()) return why;
  // The stream part starts after the ':' at `ownerLength`. For "a:../x" with ownerLength 1, the
  // whole name passes ("a:.." contains letters), but "../x" climbs and gives "stream name with a
  // path: '..' component".
  std::string stream = name.substr(ownerLength + 1);
  why = pathReason(stream);
  return why.empty() ? why : "stream name with a path: " + why;
}

std::string streamFilePath(const std::string& ownerSafePath, const std::string& name,
                           size_t ownerLength) {
  // The ':' at `ownerLength` is kept and then becomes '_'. "a.txt:z/y" with ownerLength 5 gives
  // ":z/y", which becomes "_z_y". An ownerLength past the end gives an empty string.
  std::string flat = name.substr(ownerLength < name.size() ? ownerLength : name.size());
  for (char& c : flat) {
    if (isSeparator(c) || c == ':') c = '_';
  }
  if (ownerSafePath.empty()) return flat;
  // For example, "dir/a.txt" + "_z_y" gives "dir/a.txt_z_y".
  return ownerSafePath + flat;
}

}  // namespace archost
