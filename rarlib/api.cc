// The C entry points: argument checks, and no exception ever leaves.
#include <zlib.h>

#include <new>
#include <string>

#include "rarlib/archive.h"
#include "rarlib/header_record.h"
#include "rarlib/rar.h"
#include "rarlib/text.h"

// The handle behind RARHANDLE; `name` is cleared at the start of each header read and filled only
// when the read succeeds, so RARGetFileName sees an empty name after a failed read.
struct RARArchive {
  rarlib::Archive archive;
  std::u16string name;  // the whole name of the last member header read
};

namespace {

// Runs `f` and turns any exception into a code: std::bad_alloc into ERAR_NO_MEMORY, anything else
// into ERAR_UNKNOWN.
template <typename F>
int Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERAR_NO_MEMORY;
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

// Counts the UTF-16 units first and refuses a name longer than 65536 of them; RAROpenArchiveEx
// then answers ERAR_EOPEN.
bool WideToUtf8(const char16_t* s, std::string* out) {
  size_t n = 0;
  while (s[n] != 0) {
    if (++n > 65536) return false;
  }
  return rarlib::Utf16ToUtf8(s, n, out);
}

// The record's answers start empty for every open.
void ClearOpenResults(RAROpenArchiveDataEx* data) {
  data->OpenResult = 0;
  data->Flags = 0;
  data->CmtSize = 0;
  data->CmtState = 0;
}

}  // namespace

extern "C" {

void RARInitTables(void) {
  // zlib's CRC tables are built once and safely; touching them here moves the
  // cost to initialisation.
  static const bool ready = get_crc_table() != nullptr;
  (void)ready;
}

RARHANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  if (data == nullptr) return nullptr;
  RARInitTables();
  ClearOpenResults(data);
  RARArchive* handle = nullptr;
  // The wide name wins over the narrow one; an empty path opens only with RAR_OPEN_HANDLE, and
  // only the list and extract modes are accepted. The handle is made inside the guard, so an
  // exhausted new answers ERAR_NO_MEMORY with `handle` still null.
  int rc = Guarded([&]() -> int {
    std::string path;
    if (data->ArcNameW != nullptr) {
      if (!WideToUtf8(data->ArcNameW, &path)) return ERAR_EOPEN;
    } else if (data->ArcName != nullptr) {
      path = data->ArcName;
    }
    if (path.empty() && (data->OpenFlags & RAR_OPEN_HANDLE) == 0) return ERAR_EOPEN;
    if (data->OpenMode != RAR_OM_LIST && data->OpenMode != RAR_OM_EXTRACT) return ERAR_UNKNOWN;
    handle = new RARArchive;
    return handle->archive.Open(path, data->OpenMode, data);
  });
  // On any failure the partly opened handle is deleted and the code goes into OpenResult; the
  // caller gets null.
  if (rc != 0) {
    delete handle;
    data->OpenResult = static_cast<unsigned>(rc);
    return nullptr;
  }
  return handle;
}

RARHANDLE RARReopenArchive(RARHANDLE from, RAROpenArchiveDataEx* data) {
  if (from == nullptr) return nullptr;
  if (data == nullptr) {
    RARCloseArchive(from);
    return nullptr;
  }
  ClearOpenResults(data);
  RARArchive* handle = nullptr;
  int rc = Guarded([&]() -> int {
    if (data->OpenMode != RAR_OM_LIST && data->OpenMode != RAR_OM_EXTRACT) return ERAR_UNKNOWN;
    handle = new RARArchive;
    return handle->archive.Reopen(&from->archive, data->OpenMode, data);
  });
  // `from` is closed whatever the outcome, also when the mode is refused, so the caller must not
  // use it after this call; a successful Reopen has already moved its volumes into the new handle.
  RARCloseArchive(from);
  if (rc != 0) {
    delete handle;
    data->OpenResult = static_cast<unsigned>(rc);
    return nullptr;
  }
  return handle;
}

int RARReadsFile(RARHANDLE handle, uint64_t device, uint64_t inode) {
  // A null handle reads no file and answers 0; otherwise 1 when the archive reads the file with
  // this device and inode.
  if (handle == nullptr) return 0;
  rarlib::FileIdentity id;
  id.device = device;
  id.inode = inode;
  return handle->archive.ReadsFile(id) ? 1 : 0;
}

int RARReadHeaderEx(RARHANDLE handle, RARHeaderDataEx* header) {
  if (handle == nullptr || header == nullptr) return ERAR_UNKNOWN;
  const int rc = Guarded([&] {
    handle->name.clear();
    const int rc = handle->archive.ReadHeader();
    if (rc == 0) {
      rarlib::FillHeaderRecord(handle->archive.member(), header);
      handle->name = handle->archive.member().header.name;
    }
    return rc;
  });
  // Memory that ran out after the walk reached a member: the caller is not told of
  // it, so the walk does not stand on it either; it is passed over, as a member
  // whose header could not be read (no-op when the walk holds none).
  if (rc != 0) Guarded([&] { return handle->archive.ProcessFile(RAR_SKIP, nullptr, nullptr); });
  return rc;
}

// The name stays owned by the handle: the pointer is valid until the next header read or the
// close, and `length` counts UTF-16 units without the terminator.
int RARGetFileName(RARHANDLE handle, const char16_t** name, size_t* length) {
  if (handle == nullptr || name == nullptr || length == nullptr) return ERAR_UNKNOWN;
  *name = handle->name.c_str();
  *length = handle->name.size();
  return 0;
}

int RARProcessFileW(RARHANDLE handle, int operation, const char16_t* destPath,
                    const char16_t* destName) {
  if (handle == nullptr) return ERAR_UNKNOWN;
  return Guarded([&] { return handle->archive.ProcessFile(operation, destPath, destName); });
}

void RARSetCallback(RARHANDLE handle, RARDataCallback callback, void* userData) {
  if (handle != nullptr) handle->archive.SetCallback(callback, userData);
}

void RARSetRoomCallback(RARHANDLE handle, RARRoomCallback room) {
  if (handle != nullptr) handle->archive.SetRoomCallback(room);
}

void RARSetPassword(RARHANDLE handle, const char* password) {
  if (handle == nullptr) return;
  // A failure inside SetPassword is swallowed here; the caller has no code to read.
  Guarded([&] {
    handle->archive.SetPassword(password);
    return 0;
  });
}

int RARGetBlockPositions(RARHANDLE handle, int64_t* currentBlock, int64_t* nextBlock) {
  if (handle == nullptr) return ERAR_UNKNOWN;
  // Either output pointer may be null; the positions start at 0 before Archive::Positions is asked
  // for them.
  int64_t cur = 0, next = 0;
  handle->archive.Positions(&cur, &next);
  if (currentBlock != nullptr) *currentBlock = cur;
  if (nextBlock != nullptr) *nextBlock = next;
  return 0;
}

int RARGetWork(RARHANDLE handle, RARWork* work) {
  if (handle == nullptr || work == nullptr) return ERAR_UNKNOWN;
  handle->archive.Work(work);
  return 0;
}

int RARGetMemberOutput(RARHANDLE handle, RARMemberOutput* out) {
  if (handle == nullptr || out == nullptr) return ERAR_UNKNOWN;
  *out = handle->archive.output();
  return 0;
}

int RARGetArchiveNotes(RARHANDLE handle, RARArchiveNotes* notes) {
  if (handle == nullptr || notes == nullptr) return ERAR_UNKNOWN;
  handle->archive.Notes(notes);
  return 0;
}

int RARCloseArchive(RARHANDLE handle) {
  if (handle == nullptr) return ERAR_ECLOSE;
  // The handle is deleted even when closing fails; a failed close answers ERAR_ECLOSE or the
  // guard's code.
  int rc = Guarded([&] { return handle->archive.Close(); });
  delete handle;
  return rc;
}

}  // extern "C"
