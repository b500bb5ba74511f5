/* arcunpack: the plug-in interface a host scanning engine uses to look inside
 * RAR archives.
 *
 * The host zero-fills one ArchContext per archive, opens it with
 * ArchOpenFile, ArchOpenBuffer or ArchOpenStream, reads the current member's
 * description from the context, moves with ArchNextItem or
 * ArchFindItemByPath, extracts with ArchReadMemberToBuffer or
 * ArchReadMemberToFile, and ends with ArchClose (also after a failed open).
 *
 * Rules:
 * - Calls on one context must not overlap; separate contexts may be used
 *   from separate threads at once.
 * - Strings are zero-terminated UTF-16. A path byte that is not part of valid
 *   UTF-8 travels as the lone surrogate U+DC80..U+DCFF (0xE9 as U+DCE9);
 *   passwords are text. The plug-in copies what it keeps and never holds on
 *   to a host pointer after a call returns; it never destroys a host stream.
 * - Everything reachable from `state`, `spill` and `index` belongs to the
 *   plug-in and is released by ArchClose. `memberName` is borrowed: valid
 *   until the next call on the context.
 * - No call throws or lets a fault escape; results are the codes below.
 *
 * Usable from C (C99 or later) and C++.
 */
#ifndef ARCUNPACK_ARCUNPACK_H_
#define ARCUNPACK_ARCUNPACK_H_

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t ArchChar16;
class cAbstractStream; /* stream/abstract_stream.h */
extern "C" {
#else
typedef uint_least16_t ArchChar16; /* same representation as char16_t */
typedef struct cAbstractStream cAbstractStream; /* opaque to C hosts */
#endif

#if defined(__GNUC__)
#define ARCH_API __attribute__((visibility("default")))
#else
#define ARCH_API
#endif

/* Result codes of the exports. ArchNextItem answers the new position or
 * ARCH_NO_ITEM; whether an open succeeded is decided by comparing with
 * ARCH_OK. */
#define ARCH_OK 0
#define ARCH_NO_ITEM (-1)
#define ARCH_E_FILE 13        /* no temporary file could be generated */
#define ARCH_E_EMPTY 18       /* no such file, 20 bytes or less, or no member */
#define ARCH_E_FAILED 29      /* bad argument, no open archive, extraction failed */
#define ARCH_E_UNSUPPORTED 34 /* writing and removing members */
#define ARCH_E_OPEN 37        /* the archive could not be opened or spilled */

/* Base-library status values that also reach hosts (as signed 32-bit). */
#define ARCH_STAT_ERR_TOO_BIG (-2147483647)     /* 0x80000001 */
#define ARCH_STAT_ERR_FAILED (-2147483646)      /* 0x80000002 */
#define ARCH_STAT_ERR_NO_MEMORY (-2147483645)   /* 0x80000003 */
#define ARCH_STAT_ERR_SHORT_READ (-2147483590)  /* 0x8000003a */
#define ARCH_STAT_ERR_SHORT_WRITE (-2147483589) /* 0x8000003b */

/* Filled by ArchInit; never read back. */
typedef struct ArchInitInfo {
  uint32_t value1; /* 57 */
  uint32_t value2; /* 1612 */
  uint32_t value3; /* 1 */
} ArchInitInfo;

struct RarState;       /* private to the plug-in */
struct TempFileHolder; /* private to the plug-in */
struct MemberIndex;    /* private to the plug-in */

/* One archive. Natural layout: 44 bytes with 4-byte pointers, 64 bytes on
 * x86-64. The descriptive fields keep their last values after ArchClose.
 *
 * States, told by the three private pointers:
 * - Empty: all null. Reached by zero-filling, by ArchClose, and by every
 *   open result but ARCH_OK (except the failures an open lists as leaving
 *   the context untouched).
 * - Password only: `index` alone, after ArchSetEncryptionKey on an Empty
 *   context.
 * - Open: `state` and `index` set (`spill` too for a buffer or stream),
 *   after an open that answered ARCH_OK. */
typedef struct ArchContext {
  /* [0],[1]: 1 when describing a member of an open archive; [2],[3]: 0;
   * [4]: never written; [5]: current member encrypted; [6]: archive carries
   * authenticity information; [7]: 0; [8]: 1 when the archive has no member. */
  uint8_t flags[9];
  uint32_t method;       /* compression method byte, 48 (stored) .. 53 (best) */
  int32_t memberCount;   /* members found when opening */
  int32_t currentIndex;  /* zero-based position of the current member */
  uint32_t unpackedSize; /* current member's size; 0xFFFFFFFF: 4 GiB or more */
  struct RarState* state;       /* null when no archive is open */
  struct TempFileHolder* spill; /* null when no temporary file belongs here */
  struct MemberIndex* index;    /* null when neither archive nor password is held */
  const ArchChar16* memberName; /* current member's name; null after ArchClose */
} ArchContext;

/* Fills `info` (57, 1612, 1) and builds the engine's process-wide tables;
 * safe to call again and from several threads at once. Touches no context.
 * Always ARCH_OK; a null `info` is accepted and nothing is done. */
ARCH_API int32_t ArchInit(ArchInitInfo* info);

/* Opens the RAR archive in the file `path` (a symbolic link there is
 * followed; `reserved` is not examined). The file is opened once and read
 * through that descriptor in two passes: a list pass that records every
 * member's name (memberCount), then an extraction pass that stands on member
 * 0. An archive behind a self-extracting module opens too, and the first
 * volume of a set finds its siblings by their derived names. Damage in the
 * archive ends the list (a broken header, data cut short, a next volume that
 * does not exist): memberCount counts the members before it. Anything else
 * that ends it early fails the open (ARCH_E_OPEN below), so an answer of
 * ARCH_OK never stands for a list the plug-in could not finish.
 *
 *   ARCH_OK               at least one member: Open, currentIndex 0, member 0
 *                         described, flags[8] 0.
 *   ARCH_E_EMPTY          `path` missing, cannot be opened or measured, or of
 *                         20 bytes or less (flags[0..3] become 0); or an
 *                         archive without a member it can read (encrypted
 *                         headers without the right password). Either way
 *                         flags[8] 1 and memberCount 0.
 *   ARCH_E_OPEN           not a RAR archive, or unreadable; `path` is not a
 *                         plain file (answered at once); no descriptor or
 *                         memory left to open it, a sibling volume, or to
 *                         read its member list; a read error, or a sibling
 *                         volume that exists but cannot be opened, while the
 *                         list is read (one error diagnostic naming the
 *                         cause).
 *   ARCH_E_FAILED         `ctx` null (nothing touched), or `path` null.
 *   ARCH_STAT_ERR_FAILED  no memory for the plug-in's own records.
 *
 * ARCH_OK releases the archive the context held before (a temporary file the
 * plug-in generated for it is gone) and keeps the password. Any other result
 * (with a context) leaves it Empty: the previous archive is closed, the
 * password dropped, a generated temporary file gone, memberName null.
 * Descriptors: the open's own is closed before it returns; an Open context
 * keeps one (at most 8 for a volume set). */
ARCH_API int32_t ArchOpenFile(ArchContext* ctx, const ArchChar16* path, uint32_t reserved);

/* Opens an archive held in memory: writes the `size` bytes into a temporary
 * file, then opens that file as ArchOpenFile does, with no sibling volumes.
 * `data` is not kept; `reserved` is not examined. With `tempPath` null the
 * plug-in creates the file exclusively, owner-only, in $TEMP (else /tmp), and
 * removes its name at once: it is never reopened by name and disappears with
 * the context's descriptor (ArchClose, a failed or next open, the end of the
 * process). Otherwise `tempPath` (created owner-only when missing; refused
 * when it is a symbolic link, not a plain file, or a file the context's
 * archive is read from) ends up holding exactly these bytes and stays the
 * caller's: it is never deleted.
 *
 *   any ArchOpenFile result  for the file, leaving the context as it says
 *                         (ARCH_E_EMPTY for 20 bytes or less).
 *   ARCH_E_FILE           no temporary file could be generated.
 *   ARCH_E_OPEN           `tempPath` cannot be opened or is refused as above,
 *                         or the file could not be written or cut.
 *   ARCH_E_FAILED         `ctx` null, or `data` null with a non-zero `size`.
 *   ARCH_STAT_ERR_NO_MEMORY  no memory for the temporary file's record.
 *
 * The last four leave the context untouched: an archive open in it keeps its
 * cursor and its temporary file. After a failed write `tempPath` may hold part
 * of the bytes. */
ARCH_API int32_t ArchOpenBuffer(ArchContext* ctx, const void* data, uint32_t size,
                                uint32_t reserved, const ArchChar16* tempPath);

/* Opens an archive behind a host stream: seek(0, FIO_SEEK_BEGIN), then copies
 * length() bytes (nothing for 0 or -1, which opens as ARCH_E_EMPTY) through
 * reads of at most 32768 bytes into a temporary file, and opens that file as
 * ArchOpenFile does, with no sibling volumes. The stream is used only during
 * the call and never closed or destroyed; its position afterwards is not
 * specified. With `tempPath` null the file is generated as for
 * ArchOpenBuffer; otherwise `tempPath` must name an existing plain file (not
 * a symbolic link, not a file the context's archive is read from), which is
 * cut to exactly the stream's bytes and stays the caller's.
 *
 *   any ArchOpenFile result    for the file, leaving the context as it says.
 *   ARCH_E_FILE                no temporary file could be generated.
 *   ARCH_E_FAILED              `ctx` or `stream` null.
 *   ARCH_STAT_ERR_NO_MEMORY    no memory for the copy or the file's record.
 *   ARCH_STAT_ERR_SHORT_READ   the seek failed, or a read failed or delivered
 *                              fewer bytes than asked.
 *   ARCH_STAT_ERR_SHORT_WRITE  `tempPath` cannot be opened or is refused as
 *                              above, or the file could not be written or cut.
 *   ARCH_STAT_ERR_TOO_BIG      length() is above 4 GiB - 1; nothing is read or
 *                              written.
 *
 * All but the first leave the context untouched, as for ArchOpenBuffer; after
 * a failed copy `tempPath` may hold part of the stream. */
ARCH_API int32_t ArchOpenStream(ArchContext* ctx, cAbstractStream* stream,
                                const ArchChar16* tempPath);

/* Moves the cursor to the next member and describes it; answers the new
 * currentIndex. Nothing is decompressed, also in a solid archive (a member
 * passed over is decoded only when a later member of its run is extracted).
 * Past the last member the answer is memberCount and then keeps counting,
 * while the descriptive fields still show the last member: stop when the
 * answer reaches memberCount.
 * ARCH_NO_ITEM: no open archive, currentIndex at INT32_MAX, or the engine
 * cannot get past the current member or read the next member's header; the
 * context is then unchanged. */
ARCH_API int32_t ArchNextItem(ArchContext* ctx);

/* Extracts the current member into buffer[0..size) (`buffer` must not be
 * null, also for size 0), after handing the engine the password held, if
 * any. No file is created, and the buffer is not used after the call.
 *
 * The memory target: the decompressed bytes arrive in blocks. A block is
 * copied whole when it fits in the room left and dropped whole when it does
 * not (never cut); a later, smaller block that fits still lands right after
 * the bytes already there. So the buffer holds the blocks that fitted, without
 * gaps; nothing is written past buffer + size, the count written is not
 * reported, and the integrity check covers every block, dropped or not: a
 * buffer smaller than the member may answer ARCH_OK holding only part of it.
 * Pass at least unpackedSize bytes.
 *
 *   ARCH_OK        decoded and checked; the cursor moves to the next member
 *                  (from the last one, currentIndex becomes memberCount).
 *   ARCH_E_FAILED  the member failed (damaged, missing or wrong password,
 *                  unsupported, missing volume, over the work bound). Without
 *                  a non-empty password the engine moved past it and the
 *                  cursor follows; with one the engine stays on the member and
 *                  so does the cursor, so it can be tried again (for example
 *                  after another password).
 *   ARCH_STAT_ERR_NO_MEMORY  no memory to decode the member (one error
 *                  diagnostic); the cursor as for a failed member. With the
 *                  cursor unchanged: no memory to read the next member's
 *                  header (one error diagnostic).
 *   ARCH_E_FAILED  with the cursor unchanged: a null argument, no open
 *                  archive, the cursor past the last member, or the next
 *                  member's header cannot be read although this was not the
 *                  last member.
 *
 * After a failure compare currentIndex with its value before the call: equal
 * means the member is still current (ArchNextItem gives it up). The buffer may
 * then hold unchecked bytes. */
ARCH_API int32_t ArchReadMemberToBuffer(ArchContext* ctx, void* buffer, uint32_t size);

/* Extracts the current member into the file `destPath`: exactly that path,
 * created owner-only, or emptied and overwritten; its folder must exist. A
 * symbolic link at `destPath` is refused, never followed. The destination must
 * be a plain file or /dev/null (decoded, checked and dropped); a FIFO, socket,
 * other device or folder, and a file the open archive is read from (a volume,
 * a caller's temporary path), are refused before a byte changes: the member
 * fails. A directory member creates nothing and deletes a file standing at
 * `destPath` (unless the archive is read from it: then ARCH_E_FAILED, cursor
 * unchanged).
 * A link member becomes a plain file with its target text, as far as its
 * declared size allows; a hard link or file copy, the data of the earlier
 * member it names. A destination that cannot be created or written fails this
 * member only: the rest of a solid run still extracts.
 *
 * Results and cursor as for ArchReadMemberToBuffer. After a failure the file
 * may hold partial or unchecked bytes. */
ARCH_API int32_t ArchReadMemberToFile(ArchContext* ctx, const ArchChar16* destPath);

/* Moves the cursor forward to the first member named `name` and answers 1, or
 * answers 0. Names match only when their UTF-16 code units are identical. The
 * lookup uses the names listed at the open and finds the first member of that
 * name counting from 0: when it is behind the cursor the answer is 0 and
 * nothing moves, even if a later member has the same name. The current
 * member's own name answers 1 and refreshes its description. Members passed
 * over are not decompressed. When the engine cannot get past a member on the
 * way, or cannot read the header of the member it reached, the answer is 0
 * and the cursor stays where the walk stopped: currentIndex counts the steps
 * taken, memberName shows the last member whose header was read, and method,
 * unpackedSize and flags may still describe the member the walk started from.
 * Also 0 for a null argument or no open archive. */
ARCH_API uint8_t ArchFindItemByPath(ArchContext* ctx, const ArchChar16* name);

/* Answers 1 when a member of that name (matched as for ArchFindItemByPath)
 * exists anywhere in the open archive, also behind the cursor, else 0 (also
 * for a null argument or no open archive). Never moves and never reads the
 * archive. */
ARCH_API uint8_t ArchDoesMemberExist(ArchContext* ctx, const ArchChar16* name);

/* Keeps a UTF-8 copy of `password` in the context (an Empty context becomes
 * Password only); it is handed to the engine after each open and before each
 * extraction, so set it before opening an archive with encrypted headers. An
 * empty string keeps an empty password, which means none. The password lasts
 * until it is replaced, ArchClose, or an open that leaves the context Empty.
 *
 *   ARCH_OK        the password is kept, replacing the previous one.
 *   ARCH_E_FAILED  `ctx` or `password` null (nothing changes); no memory for
 *                  the context's record (nothing changes); or `password` is
 *                  not well-formed UTF-16 (an unpaired surrogate) or cannot
 *                  be copied: then no password is held, and an open
 *                  archive's engine forgets the previous one too. */
ARCH_API int32_t ArchSetEncryptionKey(ArchContext* ctx, const ArchChar16* password);

/* Closes the archive, releases everything the plug-in hung off the context
 * (the engine and its descriptors, the member names, the password, which is
 * overwritten first) and lets go of a temporary file it generated (gone with
 * it; a caller's `tempPath` stays). The context is Empty afterwards, with
 * memberName null and the other descriptive fields at their last values; it
 * can be opened again. A null, zero-filled or already closed context is fine.
 * Always ARCH_OK. */
ARCH_API int32_t ArchClose(ArchContext* ctx);

/* Changing archives is not supported: these three examine no argument and
 * always answer ARCH_E_UNSUPPORTED. */
ARCH_API int32_t ArchRemoveMember(ArchContext* ctx, const ArchChar16* name);
ARCH_API int32_t ArchWriteMemberFromBuffer(ArchContext* ctx, const ArchChar16* name,
                                           const void* data, uint32_t size);
ARCH_API int32_t ArchWriteMemberFromFile(ArchContext* ctx, const ArchChar16* name,
                                         const ArchChar16* path);

/* Function-pointer types of the exports, one per export, for hosts that load
 * the plug-in with dlopen and resolve each name with dlsym. In C, where a
 * cast from dlsym's void* to a function pointer draws a pedantic warning, copy
 * the pointer instead:
 *   ArchOpenFileFn openFile;
 *   void* sym = dlsym(lib, "ArchOpenFile");
 *   memcpy(&openFile, &sym, sizeof openFile);
 */
typedef int32_t (*ArchInitFn)(ArchInitInfo* info);
typedef int32_t (*ArchOpenFileFn)(ArchContext* ctx, const ArchChar16* path, uint32_t reserved);
typedef int32_t (*ArchOpenBufferFn)(ArchContext* ctx, const void* data, uint32_t size,
                                    uint32_t reserved, const ArchChar16* tempPath);
typedef int32_t (*ArchOpenStreamFn)(ArchContext* ctx, cAbstractStream* stream,
                                    const ArchChar16* tempPath);
typedef int32_t (*ArchNextItemFn)(ArchContext* ctx);
typedef int32_t (*ArchReadMemberToBufferFn)(ArchContext* ctx, void* buffer, uint32_t size);
typedef int32_t (*ArchReadMemberToFileFn)(ArchContext* ctx, const ArchChar16* destPath);
typedef uint8_t (*ArchFindItemByPathFn)(ArchContext* ctx, const ArchChar16* name);
typedef uint8_t (*ArchDoesMemberExistFn)(ArchContext* ctx, const ArchChar16* name);
typedef int32_t (*ArchSetEncryptionKeyFn)(ArchContext* ctx, const ArchChar16* password);
typedef int32_t (*ArchCloseFn)(ArchContext* ctx);
typedef int32_t (*ArchRemoveMemberFn)(ArchContext* ctx, const ArchChar16* name);
typedef int32_t (*ArchWriteMemberFromBufferFn)(ArchContext* ctx, const ArchChar16* name,
                                               const void* data, uint32_t size);
typedef int32_t (*ArchWriteMemberFromFileFn)(ArchContext* ctx, const ArchChar16* name,
                                             const ArchChar16* path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ARCUNPACK_ARCUNPACK_H_ */
