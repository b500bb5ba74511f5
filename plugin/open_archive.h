// The open that ArchOpenFile, ArchOpenBuffer and ArchOpenStream share: an archive
// the caller already holds open is read in two passes through that one file, so
// both passes see the same bytes whatever happens to its name meanwhile.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "plugin/arcunpack.h"

struct ArchiveSource {
  // The archive's name: for diagnostics and, unless `singleVolume`, to find its
  // sibling volumes. May be null with `singleVolume`.
  const char16_t* path = nullptr;
  PlatFile file = PLAT_NO_FILE;  // open for reading; stays the caller's
  bool singleVolume = false;     // a spilled archive has no siblings
};

// Opens the archive into the context with the rules and results of ArchOpenFile
// (after its path has been opened): the size gate, the list pass, the extraction
// pass. Any result but ARCH_OK leaves the context Empty.
int32_t openArchive(ArchContext* ctx, const ArchiveSource& source);
