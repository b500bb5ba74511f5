/*
 * Builds paths under an output folder. safeRelativePath rebuilds a member name from the components
 * it keeps, joined by '/'. makeParents walks a '/'-separated relative path below `root` one
 * component at a time, creating missing folders and refusing any component that is a link or not a
 * folder.
 */
#include "tools/archost/safe_path.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace archost {

std::string safeRelativePath(const std::string& memberName) {
  std::string out;
  std::string part;
  auto flush = [&]() {
    // Empty, "." and ".." components are dropped, so "..\a//C:b/." gives "a/C_b".
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    part.clear();
  };
  for (char c : memberName) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c == ':' ? '_' : c;
    }
  }
  flush();
  return out;
}

bool makeParents(const std::string& root, const std::string& relative, bool isDirectory,
                 std::string* why) {
  std::string path = root;
  size_t start = 0;
  // Each pass handles one component. When `isDirectory` is false, the final component is never
  // created or checked.
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    const bool last = slash == std::string::npos;
    if (last) {
      if (!isDirectory) return true;
      slash = relative.size();
    }
    path += '/';
    path.append(relative, start, slash - start);
    const std::string shown = relative.substr(0, slash);
    struct stat st;
    // lstat looks at a symbolic link itself rather than its target, so a planted link is refused
    // instead of followed.
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *why = "link in the path: " + shown;
        return false;
      }
      if (!S_ISDIR(st.st_mode)) {
        *why = "not a folder: " + shown;
        return false;
      }
    } else if (errno != ENOENT || mkdir(path.c_str(), 0755) != 0) {
      *why = "cannot create folder " + shown + ": " + std::strerror(errno);
      return false;
    }
    if (last) return true;
    start = slash + 1;
  }
  return true;
}

}  // namespace archost
