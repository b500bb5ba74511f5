/*
 * Converts a UTF-16 path into a fixed stack buffer, recording an error number instead of throwing.
 */
#include "platform/path_buffer.h"

#include <cerrno>
#include <cstdint>

#include "platform/utf.h"

PathBuffer::PathBuffer(const char16_t* path) : mError(0) {
  // Leaves c_str() empty on every failure.
  mText[0] = '\0';
  if (!path) {
    mError = EINVAL;
    return;
  }
  size_t need = platPathUtf8LengthOf(path);
  if (need == SIZE_MAX)
    mError = EILSEQ;
  else if (need >= kCapacity)
    mError = ENAMETOOLONG;
  else if (!platPathToUtf8(path, mText, kCapacity))
    mError = EILSEQ;
}
