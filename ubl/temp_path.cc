/*
 * Builds a unique temporary file name and reserves it by creating the file exclusively. genTemp
 * serves both public entry points. It picks the directory (the argument, then TEMP, then /tmp) and
 * makes it absolute, then sizes the name against the fixed 1024-unit buffer. It then tries up to
 * UBL_TEMP_ATTEMPTS names that differ only in the counter. The buffer comes from nothrow operator
 * new and belongs to the caller, who releases it with ublFreeTempPath; with a keep slot the
 * created file stays open, else it is closed at once.
 */
#include "ubl/temp_path.h"

#include <new>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/plain_file.h"
#include "platform/system.h"
#include "platform/wformat.h"
#include "ubl/diag.h"
#include "ubl/memory.h"
#include "ubl/mutex.h"

// Each attempt advances it, so a retry never repeats the name just refused.
int32_t gTempCounter = 0;

namespace {

// Room the fixed parts need besides directory, tag and kind.
constexpr size_t kFixedRoom = 40;

// No bounds check here: the room test before the loop reserves kFixedRoom units for the slash and
// prefix, two underscores, the stamp, the counter and the terminator (5+2+18+11+1 = 37).
void append(char16_t* buf, size_t* pos, const char16_t* text, size_t len) {
  for (size_t i = 0; i < len; ++i) buf[(*pos)++] = text[i];
}

}  // namespace

// The common body of ublGenTempW and ublCreateTempW: with `keep` the created
// file stays open (read and write) in *keep, else it is closed.
static char16_t* genTemp(const char16_t* dir, int32_t* capacity, const char16_t* tag,
                         const char16_t* kind, PlatFile* keep) {
  if (capacity) *capacity = 0;

  char16_t envDir[UBL_TEMP_PATH_CHARS + 1];
  const char16_t* chosen = dir;
  if (!chosen || !*chosen) {
    int got = platGetEnv("TEMP", envDir, sizeof envDir / sizeof envDir[0]);
    if (got < 0) return nullptr;  // set, but unusable as a directory name
    // An empty TEMP would put files at the file-system root: use /tmp instead.
    if (got > 0 && envDir[0]) {
      chosen = envDir;
    } else {
      chosen = u"/tmp";
      PlatFileKind k;
      if (platFileStatus(chosen, &k, nullptr) != 0 || k != PLAT_KIND_DIR) {
        int rc = platMakeDir(chosen);
        // When mkdir fails the status is checked again, so a directory made meanwhile by another
        // process still counts as success.
        if (rc != 0 && !(platFileStatus(chosen, &k, nullptr) == 0 && k == PLAT_KIND_DIR))
          return nullptr;
      }
    }
  }
  // A relative folder is made absolute now, so that the name stays right
  // whatever the process's working directory is later.
  char16_t absDir[UBL_TEMP_PATH_CHARS];
  if (chosen[0] != u'/') {
    if (platCurrentDir(absDir, UBL_TEMP_PATH_CHARS) != 0) return nullptr;
    size_t at = ublWcsLen(absDir);
    const size_t len = ublWcsLen(chosen);
    // Reserves one unit for the slash and one for the terminator, which the copy loop below
    // includes.
    if (at + 1 + len >= UBL_TEMP_PATH_CHARS) return nullptr;
    if (at == 0 || absDir[at - 1] != u'/') absDir[at++] = u'/';
    for (size_t i = 0; i <= len; ++i) absDir[at + i] = chosen[i];
    chosen = absDir;
  }
  size_t dirLen = ublWcsLen(chosen);

  char16_t* buf = static_cast<char16_t*>(
      ::operator new(UBL_TEMP_PATH_CHARS * sizeof(char16_t), std::nothrow));
  if (!buf) {
    ublDiag(u"ublGenTempW('%s'): out of memory\n", dir);
    return nullptr;
  }
  if (capacity) *capacity = UBL_TEMP_PATH_CHARS;

  size_t tagLen = ublWcsLen(tag);
  size_t kindLen = ublWcsLen(kind);

  PlatLocalTime now;
  platLocalTimeNow(&now);
  uint32_t tick = platTickMs();

  const size_t room = UBL_TEMP_PATH_CHARS;
  // Drops kind, then tag, until the fixed parts fit: dirLen 900 with tag 50 and kind 50 needs 1040
  // units, so kind goes and 990 remain, keeping the tag.
  if (dirLen + tagLen + kindLen + kFixedRoom > room) {
    kindLen = 0;
    if (dirLen + tagLen + kFixedRoom > room) {
      tagLen = 0;
      if (dirLen + kFixedRoom > room) {
        if (capacity) *capacity = 0;
        ::operator delete(buf);
        return nullptr;
      }
    }
  }

  char16_t stamp[32];
  // Computed once, so attempts differ only in the counter; the mmm field is the tick count modulo
  // 1000, not the wall-clock millisecond.
  platFormatW(stamp, 32, u"%04d%02d%02d%02d%02d%02d.%03d", now.year, now.month, now.day,
              now.hour, now.minute, now.second, int(tick % 1000));

  for (int attempt = 0; attempt < UBL_TEMP_ATTEMPTS; ++attempt) {
    size_t pos = 0;
    append(buf, &pos, chosen, dirLen);
    append(buf, &pos, u"/QTK_", 5);
    if (tagLen) {
      append(buf, &pos, tag, tagLen);
      buf[pos++] = u'_';
    }
    if (kindLen) {
      append(buf, &pos, kind, kindLen);
      buf[pos++] = u'_';
    }
    append(buf, &pos, stamp, ublWcsLen(stamp));
    int32_t counter = ublLockedAdd(&gTempCounter, 1);
    platFormatW(buf + pos, room - pos, u"_%10d", counter);

    PlatFile f;
    const unsigned access = keep ? PLAT_ACCESS_READ | PLAT_ACCESS_WRITE : PLAT_ACCESS_READ;
    // PLAT_CREATE_NEW fails when the name exists, so a success reserves the name; any failure
    // moves on to the next counter value.
    if (platFileOpenPlainW(buf, access, PLAT_CREATE_NEW, PLAT_PLAIN_NO_FOLLOW, &f) == 0) {
      if (keep) {
        *keep = f;
      } else {
        platFileClose(f);
      }
      return buf;
    }
  }

  ublError(u"%s(in [%s]): too many tries -- giving up\n", dir, u"ublGenTempFilePath");
  if (capacity) *capacity = 0;
  ::operator delete(buf);
  return nullptr;
}

char16_t* ublGenTempW(const char16_t* dir, int32_t* capacity, const char16_t* tag,
                      const char16_t* kind) {
  return genTemp(dir, capacity, tag, kind, nullptr);
}

char16_t* ublCreateTempW(const char16_t* tag, const char16_t* kind, PlatFile* file) {
  if (!file) return nullptr;
  *file = PLAT_NO_FILE;
  return genTemp(nullptr, nullptr, tag, kind, file);
}

void ublFreeTempPath(char16_t* path) { ::operator delete(path); }
