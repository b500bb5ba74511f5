// The plug-in's private records hung off an ArchContext.
//
// All three are created and released by the plug-in only: RarState by the
// open, MemberIndex by the open or by setting a password, TempFileHolder by
// the buffer and stream opens; ArchClose releases whatever is attached.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "plugin/arcunpack.h"
#include "plugin/name_lookup.h"
#include "rarlib/rar.h"

// The engine handle and the two records it fills. The context's memberName
// points into headerRecord, so the state outlives every use of that name.
struct RarState {
  RarState() = default;
  RarState(const RarState&) = delete;
  RarState& operator=(const RarState&) = delete;
  ~RarState();
  RARHANDLE handle = nullptr;            // null when none is open
  RAROpenArchiveDataEx openRecord = {};  // used by both opens, kept until close
  RARHeaderDataEx headerRecord = {};     // filled by every header read
  int lastFailure = 0;          // ERAR_* code of the engine's last failure, 0 while none
  bool passwordHanded = false;  // the engine holds a password the plug-in handed it
  char* archiveName = nullptr;  // owned (malloc): the path diagnostics name
  // The member's whole name when headerRecord holds only its start (malloc'd,
  // owned); the context's memberName then points here. Describing the member
  // refreshes it, also through a read-only state.
  mutable char16_t* longName = nullptr;
};

// Member names in archive order, and the password (UTF-8) for the engine.
struct MemberIndex {
  char16_t** names = nullptr;  // owned copies, `count` of them
  int32_t count = 0;
  int32_t capacity = 0;        // slots allocated in `names`
  char* password = nullptr;    // owned, or null
  NameLookup lookup;           // first position of each name in `names`
};

// Appends an owned copy of `name` and records it in `lookup`; false when
// memory is exhausted or the index already holds INT32_MAX names (the index
// is then unchanged).
bool memberIndexAppend(MemberIndex* index, const char16_t* name);
// Releases the names (not the password); count becomes 0.
void memberIndexClearNames(MemberIndex* index);
// Releases the names, the password and the index itself (from new).
void memberIndexDestroy(MemberIndex* index);

// Marks that the context's archive was spilled into a temporary file. A file the
// plug-in generates has no name from its creation on and goes with the engine's
// descriptor; a caller's temporary path stays the caller's. So the holder owns no
// path and deletes nothing.
struct TempFileHolder {};

// Releases the holder (from new).
void tempFileHolderDestroy(TempFileHolder* holder);

// Overwrites a narrow secret before it is released.
void wipeSecret(char* secret);

// The whole name of the member the handle stands on, right after a header read: the
// header record's name when it holds all of it, else a copy in `state` (the record's
// cut name when no memory is left for the copy). Valid until the next header read.
const char16_t* memberFullName(const RarState* state);
