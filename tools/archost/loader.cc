/*
 * Resolves the plug-in's exports at run time into a PluginApi and picks the library to load. The
 * static_asserts tie each function-pointer type to the declared export, so a header whose typedef
 * drifts from its export breaks the build instead of a call. defaultLibraryPath looks beside the
 * running executable and otherwise falls back to the versioned name for the loader's search path.
 * loadPlugin opens the library and fills the pointers in a fixed order.
 */
#include "tools/archost/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <type_traits>

namespace archost {

// The header's function-pointer types are exactly the exports' types.
static_assert(std::is_same_v<ArchInitFn, decltype(&ArchInit)>);
static_assert(std::is_same_v<ArchOpenFileFn, decltype(&ArchOpenFile)>);
static_assert(std::is_same_v<ArchOpenBufferFn, decltype(&ArchOpenBuffer)>);
static_assert(std::is_same_v<ArchOpenStreamFn, decltype(&ArchOpenStream)>);
static_assert(std::is_same_v<ArchNextItemFn, decltype(&ArchNextItem)>);
static_assert(std::is_same_v<ArchReadMemberToBufferFn, decltype(&ArchReadMemberToBuffer)>);
static_assert(std::is_same_v<ArchReadMemberToFileFn, decltype(&ArchReadMemberToFile)>);
static_assert(std::is_same_v<ArchFindItemByPathFn, decltype(&ArchFindItemByPath)>);
static_assert(std::is_same_v<ArchDoesMemberExistFn, decltype(&ArchDoesMemberExist)>);
static_assert(std::is_same_v<ArchSetEncryptionKeyFn, decltype(&ArchSetEncryptionKey)>);
static_assert(std::is_same_v<ArchCloseFn, decltype(&ArchClose)>);
static_assert(std::is_same_v<ArchRemoveMemberFn, decltype(&ArchRemoveMember)>);
static_assert(std::is_same_v<ArchWriteMemberFromBufferFn, decltype(&ArchWriteMemberFromBuffer)>);
static_assert(std::is_same_v<ArchWriteMemberFromFileFn, decltype(&ArchWriteMemberFromFile)>);


std::string defaultLibraryPath() {
  char exe[PATH_MAX];
  // readlink writes no terminator, so the path is built from n bytes; n <= 0 falls back to the
  // bare name, which dlopen then searches for.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libarcunpack.so";
  std::string dir(exe, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  // A path without a slash stands for the current folder.
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  const std::string beside = dir + "/libarcunpack.so";
  // An installed harness finds the plug-in through its run path ($ORIGIN/../lib).
  return access(beside.c_str(), F_OK) == 0 ? beside : "libarcunpack.so.1";
}

namespace {

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& out, std::string& error) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    error = std::string("missing export ") + name;
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace

bool loadPlugin(const std::string& path, PluginApi& api, std::string& error) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a first call; RTLD_LOCAL keeps the
  // plug-in's symbols from resolving those of later libraries.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  // The && chain stops at the first missing export, so error names that one and the later pointers
  // stay null; the handle is never closed, so resolved pointers stay valid.
  return resolve(lib, "ArchInit", api.init, error) &&
         resolve(lib, "ArchOpenFile", api.openFile, error) &&
         resolve(lib, "ArchOpenBuffer", api.openBuffer, error) &&
         resolve(lib, "ArchOpenStream", api.openStream, error) &&
         resolve(lib, "ArchNextItem", api.nextItem, error) &&
         resolve(lib, "ArchReadMemberToBuffer", api.readToBuffer, error) &&
         resolve(lib, "ArchReadMemberToFile", api.readToFile, error) &&
         resolve(lib, "ArchFindItemByPath", api.findItem, error) &&
         resolve(lib, "ArchDoesMemberExist", api.memberExists, error) &&
         resolve(lib, "ArchSetEncryptionKey", api.setKey, error) &&
         resolve(lib, "ArchClose", api.close, error);
}

}  // namespace archost
