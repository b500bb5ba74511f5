/*
 * Answers a member's full name: the header record's name field when the engine's name is shorter
 * than 1023 units, else a copy held in state->longName.
 */
#include <cstring>

#include "plugin/records.h"

const char16_t* memberFullName(const RarState* state) {
  const char16_t* name = nullptr;
  size_t length = 0;
  // The record holds names of up to 1,022 units whole.
  if (!state->handle || RARGetFileName(state->handle, &name, &length) != 0 || length < 1023) {
    return state->headerRecord.FileNameW;
  }
  // The copy grows with each longer name; if that fails, the record's field is answered.
  void* copy = std::realloc(state->longName, (length + 1) * sizeof(char16_t));
  if (!copy) return state->headerRecord.FileNameW;
  state->longName = static_cast<char16_t*>(copy);
  std::memcpy(state->longName, name, (length + 1) * sizeof(char16_t));
  return state->longName;
}
