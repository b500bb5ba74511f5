// Loads the plug-in the way a scanning engine does: dlopen of the shared library and one
// dlsym per export. Nothing of the plug-in is linked into the harness.
#pragma once

#include <string>

#include "plugin/arcunpack.h"

namespace archost {

struct PluginApi {
  ArchInitFn init = nullptr;
  ArchOpenFileFn openFile = nullptr;
  ArchOpenBufferFn openBuffer = nullptr;
  ArchOpenStreamFn openStream = nullptr;
  ArchNextItemFn nextItem = nullptr;
  ArchReadMemberToBufferFn readToBuffer = nullptr;
  ArchReadMemberToFileFn readToFile = nullptr;
  ArchFindItemByPathFn findItem = nullptr;
  ArchDoesMemberExistFn memberExists = nullptr;
  ArchSetEncryptionKeyFn setKey = nullptr;
  ArchCloseFn close = nullptr;
};

// The library the harness loads when --lib is not given: libarcunpack.so beside the
// executable.
std::string defaultLibraryPath();

// Loads the library and resolves every export the harness uses. On failure returns false
// with a message in `error`. The library stays loaded for the life of the process.
bool loadPlugin(const std::string& path, PluginApi& api, std::string& error);

}  // namespace archost
