// ArchOpenFile: two passes over the archive. The list pass records every member's name
// (in archive order, with a lookup from name to first position); the extraction pass
// starts over on the files the list pass opened (nothing is opened by name twice) and
// stands on member 0. Any result but ARCH_OK leaves the context Empty; a re-open keeps
// the password and the temporary-file holder.
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/plain_file.h"
#include "plugin/arcunpack.h"
#include "plugin/cursor.h"
#include "plugin/damage_report.h"
#include "plugin/open_archive.h"
#include "rarlib/rar.h"
#include "ubl/diag.h"
#include "ubl/file_write.h"
#include "ubl/memory.h"
#include "ubl/status.h"

namespace {

// Smallest file that can hold a RAR archive with a member; smaller ones are not opened.
constexpr int64_t kMinArchiveBytes = 21;

// What the passes build; everything not attached to the context is released by the caller.
struct OpenWork {
  char* narrowPath = nullptr;
  char* keptPassword = nullptr;  // the previous index's password until a new index takes it
  RarState* state = nullptr;
  MemberIndex* index = nullptr;
};

// An engine code that says the system ran out, not that the archive ended or is bad.
bool exhausted(int rc) { return rc == ERAR_NO_MEMORY || rc == ERAR_RESOURCES; }
const char16_t* causeOf(int rc) { return rc == ERAR_NO_MEMORY ? u"memory" : u"descriptor or memory"; }

// Whether the code that ended the list pass leaves a listing the host may trust as far
// as the archive can be read: its true end, or damage in the archive itself (a broken
// header, data cut short, a next volume that does not exist, encrypted headers without
// the right password). Anything else (descriptors or memory running out, a read error,
// a volume that is there but cannot be opened, an engine failure) cut the walk short.
bool endsTheListing(int rc) {
  switch (rc) {
    case ERAR_END_ARCHIVE:
    case ERAR_BAD_DATA:
    case ERAR_EOPEN:
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD:
    case ERAR_UNKNOWN_FORMAT:
      return true;
    default:
      return false;
  }
}

// Closes the engine's walk of a list pass that failed, before the failure is
// reported: when memory is what ran out, the host's diagnostics then have the
// walk's memory to be written with.
void letGoOfTheWalk(RarState* st) {
  RARCloseArchive(st->handle);
  st->handle = nullptr;
}

int32_t listPass(ArchContext* ctx, OpenWork& w) {
  RarState* st = w.state;
  st->handle = RAROpenArchiveEx(&st->openRecord);
  if (st->handle == nullptr) {
    if (exhausted(int(st->openRecord.OpenResult))) {
      ublError(u"ArchOpenFile: no %s left to open %S\n", causeOf(int(st->openRecord.OpenResult)),
               w.narrowPath);
    } else {
      ublDiag(u"ArchOpenFile: the archive %S cannot be opened: %s (engine code %u)\n",
              w.narrowPath, engineCodeText(int(st->openRecord.OpenResult)),
              st->openRecord.OpenResult);
    }
    return ARCH_E_OPEN;
  }
  w.index = new (std::nothrow) MemberIndex;
  if (w.index == nullptr) return int32_t(STAT_ERR_FAILED);
  w.index->password = w.keptPassword;
  w.keptPassword = nullptr;
  handPassword(st, w.index);

  ctx->memberCount = 0;
  DamageReport damage;
  damage.archive = w.narrowPath;
  // The engine ends the walk on its own: every header read moves forward, and the first
  // failure ends the pass. Only the end and damage in the archive end it normally.
  int rc;
  while ((rc = RARReadHeaderEx(st->handle, &st->headerRecord)) == 0) {
    RARProcessFileW(st->handle, RAR_SKIP, nullptr, nullptr);
    const int32_t position = w.index->count;
    reportMemberDamage(&damage, position, st->headerRecord);
    if (!memberIndexAppend(w.index, memberFullName(st))) {
      letGoOfTheWalk(st);
      ublError(u"ArchOpenFile: out of memory after %d member names of %S\n", position,
               w.narrowPath);
      return int32_t(STAT_ERR_FAILED);
    }
    ctx->memberCount = w.index->count;
  }
  if (!endsTheListing(rc)) {
    letGoOfTheWalk(st);
    ublError(u"ArchOpenFile: the list of %S stops after %d members: %s (engine code %d); the "
             u"archive is not opened\n",
             w.narrowPath, w.index->count, engineCodeText(rc), rc);
    return ARCH_E_OPEN;
  }
  if (rc != ERAR_END_ARCHIVE) st->lastFailure = rc;
  if (rc == ERAR_EOPEN) {
    ublDiag(u"ArchOpenFile: %S: the volume after member %d does not exist; the list ends there\n",
            w.narrowPath, w.index->count);
  }
  reportArchiveNotes(&damage, st->handle, w.index->count > 0 ? st->headerRecord.FileNameW : nullptr);
  return ARCH_OK;
}

// Starts over on the files the list pass holds: the members described and delivered
// are those the list pass counted and named.
int32_t extractionPass(ArchContext* ctx, OpenWork& w) {
  RarState* st = w.state;
  // Nothing listed (no member, a broken first header, encrypted headers whose password did
  // not fit): there is nothing to stand on, and the list pass's handle describes that.
  if (ctx->memberCount == 0) {
    describeMember(ctx, st);
    return ARCH_OK;
  }
  st->openRecord.OpenMode = RAR_OM_EXTRACT;
  RARHANDLE listed = st->handle;
  st->handle = nullptr;
  st->handle = RARReopenArchive(listed, &st->openRecord);
  int rc = st->handle == nullptr ? int(st->openRecord.OpenResult) : 0;
  if (rc == 0) {
    handPassword(st, w.index);
    rc = RARReadHeaderEx(st->handle, &st->headerRecord);  // member 0, which the list pass read
  }
  if (rc != 0) {
    // What the list pass read cannot be read again: the system ran out, or the files
    // failed; never an archive to stand on.
    ublError(u"ArchOpenFile: %S cannot be read again after its list: %s (engine code %d); the "
             u"archive is not opened\n",
             w.narrowPath, engineCodeText(rc), rc);
    return ARCH_E_OPEN;
  }
  describeMember(ctx, st);
  return ARCH_OK;
}

int32_t openPasses(ArchContext* ctx, const ArchiveSource& source, OpenWork& w) {
  w.narrowPath = source.path != nullptr ? ublPathToNarrowDup(source.path)
                                        : ublWideToNarrowDup(u"(temporary file)");
  if (w.narrowPath == nullptr) return int32_t(STAT_ERR_FAILED);
  w.state = new (std::nothrow) RarState;
  if (w.state == nullptr) return int32_t(STAT_ERR_FAILED);
  RAROpenArchiveDataEx& rec = w.state->openRecord;
  // The path's own bytes, also when they are not UTF-8 (it names the sibling volumes).
  rec.ArcName = source.path != nullptr ? w.narrowPath : nullptr;
  rec.ArcNameW = nullptr;
  rec.OpenMode = RAR_OM_LIST;
  rec.OpenFlags = RAR_OPEN_HANDLE | (source.singleVolume ? RAR_OPEN_SINGLE_VOLUME : 0);
  rec.ArcHandle = source.file;
  int32_t result = listPass(ctx, w);
  if (result == ARCH_OK) result = extractionPass(ctx, w);
  // The engine has taken the names; the record must not point at strings it does not own.
  rec.ArcName = nullptr;
  rec.ArcNameW = nullptr;
  rec.ArcHandle = -1;
  return result;
}

void releaseWork(OpenWork& w) {
  if (w.state != nullptr) {
    if (w.state->handle != nullptr) RARCloseArchive(w.state->handle);
    delete w.state;
  }
  memberIndexDestroy(w.index);
  wipeSecret(w.keptPassword);
  std::free(w.keptPassword);
  w = OpenWork{};
}

}  // namespace

int32_t openArchive(ArchContext* ctx, const ArchiveSource& source) {
  OpenWork w;
  int32_t result;
  int64_t size = -1;
  if (platFileSize(source.file, &size) != 0 || size < kMinArchiveBytes) {
    describeNoArchive(ctx);
    result = ARCH_E_EMPTY;
  } else {
    if (ctx->index != nullptr) {
      w.keptPassword = ctx->index->password;
      ctx->index->password = nullptr;
    }
    if (ctx->state != nullptr || ctx->index != nullptr) {
      TempFileHolder* spill = ctx->spill;  // survives the re-open
      ctx->spill = nullptr;
      ArchClose(ctx);
      ctx->spill = spill;
    }
    result = openPasses(ctx, source, w);
    if (result == ARCH_OK) {
      ctx->currentIndex = 0;
      w.state->archiveName = w.narrowPath;  // the state keeps it for diagnostics
      w.narrowPath = nullptr;
      ctx->state = w.state;
      ctx->index = w.index;
      w.state = nullptr;
      w.index = nullptr;
      if (ctx->memberCount == 0) result = ARCH_E_EMPTY;  // described as such
    }
  }
  std::free(w.narrowPath);
  w.narrowPath = nullptr;
  releaseWork(w);
  if (result != ARCH_OK) ArchClose(ctx);
  return result;
}

extern "C" ARCH_API int32_t ArchOpenFile(ArchContext* ctx, const ArchChar16* path, uint32_t) {
  if (ctx == nullptr) return ARCH_E_FAILED;
  if (path == nullptr) {
    ArchClose(ctx);
    return ARCH_E_FAILED;
  }
  // The archive is opened once, here; both passes read through this descriptor.
  PlatFile file = PLAT_NO_FILE;
  const int err = platFileOpenPlainW(path, PLAT_ACCESS_READ, PLAT_OPEN_EXISTING, 0, &file);
  if (err != 0) {
    int32_t result = ARCH_E_EMPTY;  // missing, or cannot be opened or measured
    if (err == platErrNotRegular()) {
      ublError(u"ArchOpenFile: %s is not a plain file (a FIFO, device, socket or folder)\n", path);
      result = ARCH_E_OPEN;
    } else if (err == EMFILE || err == ENFILE || err == ENOMEM) {
      ublReportSysError("ArchOpenFile: opening the archive", uint32_t(err));
      result = ARCH_E_OPEN;
    }
    if (result == ARCH_E_EMPTY) describeNoArchive(ctx);
    ArchClose(ctx);
    return result;
  }
  ArchiveSource source;
  source.path = path;
  source.file = file;
  const int32_t result = openArchive(ctx, source);
  platFileClose(file);
  return result;
}
