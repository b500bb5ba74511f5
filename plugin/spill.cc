// ArchOpenBuffer and ArchOpenStream: the engine reads archives from files only, so bytes
// the host holds in memory or behind one of its streams are written once into a
// temporary file, which is then opened as ArchOpenFile opens a file, with no sibling
// volumes, and belongs to the context.
//
// The file is written through the descriptor that created or opened it, and the open
// reads through that same descriptor: its name is never opened twice. A file the
// plug-in generates loses its name as soon as it is created, so it is gone with the
// last descriptor, also when the host is killed mid-scan. A caller-supplied path is
// never deleted; it ends up holding exactly the archive's bytes. A failure before the
// hand-over leaves the context exactly as it was. The archive is never copied in
// memory: a buffer goes to the file in one write, a stream through one 32768-byte block.
#include <cstdlib>
#include <new>

#include "platform/file.h"
#include "platform/plain_file.h"
#include "plugin/arcunpack.h"
#include "plugin/cursor.h"
#include "plugin/open_archive.h"
#include "plugin/records.h"
#include "stream/abstract_stream.h"
#include "ubl/diag.h"
#include "ubl/file_write.h"
#include "ubl/memory.h"
#include "ubl/status.h"
#include "ubl/temp_path.h"

namespace {

constexpr int64_t kCopyChunk = 0x8000;
// The most a stream may put into a spill: the size limit of ArchOpenBuffer.
constexpr int64_t kMaxStreamSpill = int64_t{0xFFFFFFFF};

// The file a spill goes to, open for writing.
struct SpillTarget {
  TempFileHolder* holder = nullptr;
  PlatFile file = PLAT_NO_FILE;
  const char16_t* path = nullptr;  // the caller's path, or null for a generated file
};

void releaseTarget(SpillTarget& t) {
  if (t.file != PLAT_NO_FILE) platFileClose(t.file);
  tempFileHolderDestroy(t.holder);
  t = SpillTarget{};
}

// Makes the holder and opens the file: a generated one (created exclusively, its name
// removed at once), or the caller's `tempPath` (never through a link, never a special
// file, never the archive the context reads). Returns false with `failure` set (to
// `cannotOpen` when the file itself is the problem).
bool prepareTarget(ArchContext* ctx, const ArchChar16* tempPath, bool mustExist,
                   int32_t cannotOpen, SpillTarget* t, int32_t* failure) {
  t->holder = new (std::nothrow) TempFileHolder;
  if (t->holder == nullptr) {
    *failure = int32_t(STAT_ERR_NO_MEMORY);
    return false;
  }
  if (tempPath == nullptr) {
    char16_t* path = ublCreateTempW(u"ZRAR", u"OPEN", &t->file);
    if (path == nullptr) {
      releaseTarget(*t);
      *failure = ARCH_E_FILE;
      return false;
    }
    // Nothing opens the file by name from here on: without a name it cannot outlive
    // the process, nor be replaced or read by anyone else.
    ublDeleteFileW(path);
    ublFreeTempPath(path);
    return true;
  }
  t->path = tempPath;
  const int err = platFileOpenPlainW(tempPath, PLAT_ACCESS_READ | PLAT_ACCESS_WRITE,
                                     mustExist ? PLAT_OPEN_EXISTING : PLAT_CREATE_ALWAYS,
                                     PLAT_PLAIN_NO_FOLLOW, &t->file);
  PlatFileId id;
  if (err != 0) {
    if (err == platErrNotRegular()) {
      ublError(u"temporary file %s is not a plain file\n", tempPath);
    } else {
      ublReportSysError("opening the temporary file", uint32_t(err));
    }
  } else if (platFileIdentity(t->file, &id) != 0 ||
             (isOpen(ctx) && RARReadsFile(ctx->state->handle, id.device, id.inode) != 0)) {
    ublError(u"temporary file %s is the archive the context reads\n", tempPath);
  } else {
    return true;
  }
  releaseTarget(*t);
  *failure = cannotOpen;
  return false;
}

// Attaches the holder, opens the file, then lets go of the holder it replaced (only now,
// since the previous archive's engine handle is closed by the open).
int32_t handOver(ArchContext* ctx, SpillTarget& t) {
  TempFileHolder* previous = ctx->spill;
  ctx->spill = t.holder;
  t.holder = nullptr;
  ArchiveSource source;
  source.path = t.path;
  source.file = t.file;
  source.singleVolume = true;
  const int32_t result = openArchive(ctx, source);
  tempFileHolderDestroy(previous);
  releaseTarget(t);
  return result;
}

// Writes all bytes at the file's position; false when the system refuses.
bool writeAll(PlatFile f, const void* data, size_t n) {
  size_t put = 0;
  const int err = platFileWrite(f, data, n, &put);
  if (err != 0) ublReportSysError("writing the temporary file", uint32_t(err));
  return err == 0 && put == n;
}

// Cuts the file after the `n` bytes written, so it holds exactly the archive.
bool endAt(PlatFile f, int64_t n) {
  const int err = platFileTruncate(f, n);
  if (err != 0) ublReportSysError("cutting the temporary file", uint32_t(err));
  return err == 0;
}

// Copies the whole host stream into the temporary file. Returns STAT_OK or the status
// the host sees.
RSLT copyStream(cAbstractStream* source, PlatFile target) {
  if (RSLT_IS_FATAL(source->seek(0, FIO_SEEK_BEGIN))) return STAT_ERR_SHORT_READ;
  int64_t remaining = source->length();  // -1 (unknown) copies nothing
  if (remaining > kMaxStreamSpill) {
    ublError(u"ArchOpenStream: the stream claims %u MiB, more than a spill takes (4 GiB - 1)\n",
             uint32_t(remaining >> 20 > 0xFFFFFFFF ? 0xFFFFFFFF : remaining >> 20));
    return STAT_ERR_TOO_BIG;
  }
  const int64_t total = remaining > 0 ? remaining : 0;
  auto* chunk = static_cast<uint8_t*>(std::malloc(kCopyChunk));
  if (chunk == nullptr) return STAT_ERR_NO_MEMORY;
  RSLT result = STAT_OK;
  while (remaining > 0) {
    const int64_t n = remaining < kCopyChunk ? remaining : kCopyChunk;
    int64_t got = 0;
    if (RSLT_IS_FATAL(source->read(chunk, n, &got)) || got != n) {
      result = STAT_ERR_SHORT_READ;
      break;
    }
    if (!writeAll(target, chunk, size_t(n))) {
      result = STAT_ERR_SHORT_WRITE;
      break;
    }
    remaining -= n;
  }
  std::free(chunk);
  if (result == STAT_OK && !endAt(target, total)) result = STAT_ERR_SHORT_WRITE;
  return result;
}

}  // namespace

extern "C" {

ARCH_API int32_t ArchOpenBuffer(ArchContext* ctx, const void* data, uint32_t size, uint32_t,
                                const ArchChar16* tempPath) {
  if (ctx == nullptr || (data == nullptr && size != 0)) return ARCH_E_FAILED;
  static const uint8_t kNoBytes = 0;
  SpillTarget t;
  int32_t failure = ARCH_OK;
  if (!prepareTarget(ctx, tempPath, false, ARCH_E_OPEN, &t, &failure)) return failure;
  if (!writeAll(t.file, data != nullptr ? data : &kNoBytes, size) || !endAt(t.file, size)) {
    releaseTarget(t);
    return ARCH_E_OPEN;
  }
  return handOver(ctx, t);
}

ARCH_API int32_t ArchOpenStream(ArchContext* ctx, cAbstractStream* stream,
                                const ArchChar16* tempPath) {
  if (ctx == nullptr || stream == nullptr) return ARCH_E_FAILED;
  SpillTarget t;
  int32_t failure = ARCH_OK;
  if (!prepareTarget(ctx, tempPath, true, int32_t(STAT_ERR_SHORT_WRITE), &t, &failure)) {
    return failure;
  }
  const RSLT copied = copyStream(stream, t.file);
  if (copied != STAT_OK) {
    releaseTarget(t);
    return int32_t(copied);
  }
  return handOver(ctx, t);
}

}  // extern "C"
