/*
 * Keeps the plug-in's private records: the member index stores owned copies of names in a growing
 * array and registers each copy's position in a lookup, and narrow secrets are zeroed before they
 * are freed. Clearing the names empties the lookup first, since it holds views of those copies;
 * destroying the index clears the names, then wipes and frees the password, then deletes the
 * index.
 */
#include "plugin/records.h"

#include <cstdlib>

#include "ubl/memory.h"

RarState::~RarState() {
  std::free(archiveName);
  std::free(longName);
}

bool memberIndexAppend(MemberIndex* index, const char16_t* name) {
  if (!index || index->count == INT32_MAX) return false;
  if (index->count == index->capacity) {
    // Growth: 0 or 8 slots become 16, 16 become 32, and a capacity above INT32_MAX / 2 jumps
    // straight to INT32_MAX.
    int32_t grown = index->capacity < 16              ? 16
                    : index->capacity > INT32_MAX / 2 ? INT32_MAX
                                                      : index->capacity * 2;
    void* p = std::realloc(index->names, size_t(grown) * sizeof(char16_t*));
    if (!p) return false;
    index->names = static_cast<char16_t**>(p);
    index->capacity = grown;
  }
  // Quiet: the open that grows the index writes the one diagnostic when it fails.
  char16_t* copy = ublWcsDup(name, true);
  if (!copy || !index->lookup.add(copy, index->count)) {
    std::free(copy);
    return false;
  }
  index->names[index->count++] = copy;
  return true;
}

void memberIndexClearNames(MemberIndex* index) {
  if (!index) return;
  index->lookup.clear();  // it holds views of the names released below
  for (int32_t i = 0; i < index->count; ++i) std::free(index->names[i]);
  std::free(index->names);
  index->names = nullptr;
  index->count = 0;
  index->capacity = 0;
}

void memberIndexDestroy(MemberIndex* index) {
  if (!index) return;
  memberIndexClearNames(index);
  wipeSecret(index->password);
  std::free(index->password);
  delete index;
}

void tempFileHolderDestroy(TempFileHolder* holder) { delete holder; }

void wipeSecret(char* secret) {
  if (secret == nullptr) return;
  volatile char* p = secret;
  while (*p != 0) *p++ = 0;
}
