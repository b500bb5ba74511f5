// The archive-level interface of the RAR engine.
//
// A handle walks one archive (or one volume set) forward only: open, then
// alternate RARReadHeaderEx (describe the next member) and RARProcessFileW
// (skip, test or extract that member), then close. Every function checks its
// arguments, answers with a status code and never throws.
//
// Threads: one handle must not be used by two threads at once; separate handles
// share nothing but the read-only tables that RARInitTables builds.
//
// Memory: a handle is the caller's from its open until RARCloseArchive or
// RARReopenArchive, after which it is gone. The engine copies what it keeps
// (names, paths, the password) and holds no pointer to a caller's record or
// string once a call returns, except the data callback and its `userData`,
// which it uses until they are cleared or the handle is gone.
//
// Text: names and paths are zero-terminated UTF-16 (char16_t); narrow text is
// UTF-8.
#ifndef RARLIB_RAR_H_
#define RARLIB_RAR_H_

#include <cstddef>
#include <cstdint>

// Result codes.
#define ERAR_SUCCESS 0
#define ERAR_END_ARCHIVE 10     // no more members
#define ERAR_NO_MEMORY 11       // an allocation failed
#define ERAR_BAD_DATA 12        // broken header or data, checksum mismatch
#define ERAR_BAD_ARCHIVE 13     // not a RAR archive
#define ERAR_UNKNOWN_FORMAT 14  // valid but unsupported (method, version, filter)
#define ERAR_EOPEN 15           // a file (the archive or its next volume) cannot be opened
#define ERAR_ECREATE 16         // the destination cannot be created
#define ERAR_ECLOSE 17          // closing failed
#define ERAR_EREAD 18           // reading the archive failed
#define ERAR_EWRITE 19          // writing the destination failed
#define ERAR_SMALL_BUF 20       // a caller buffer is too small
#define ERAR_UNKNOWN 21         // anything else
#define ERAR_MISSING_PASSWORD 22  // encrypted and no password set
#define ERAR_EREFERENCE 23      // a file-copy member whose source is unavailable
#define ERAR_BAD_PASSWORD 24    // the password is wrong
#define ERAR_RESOURCES 25       // a file could not be opened for want of descriptors
                                // or memory (the walk is incomplete, not at its end)

// Open modes.
#define RAR_OM_LIST 0     // headers only; RAR_SKIP never decompresses
#define RAR_OM_EXTRACT 1  // members can be tested and extracted

// Operations of RARProcessFileW.
#define RAR_SKIP 0
#define RAR_TEST 1
#define RAR_EXTRACT 2

// RAROpenArchiveDataEx::OpenFlags.
#define RAR_OPEN_SINGLE_VOLUME 0x0001  // never look for sibling volumes
#define RAR_OPEN_HANDLE 0x0002         // read the first volume from ArcHandle; the
                                       // name (if any) only derives later volumes

// RAROpenArchiveDataEx::Flags.
#define ROADF_VOLUME 0x0001       // part of a volume set
#define ROADF_COMMENT 0x0002      // an archive comment is present
#define ROADF_LOCK 0x0004         // archive locked against changes
#define ROADF_SOLID 0x0008        // solid archive
#define ROADF_NEWNUMBERING 0x0010 // volumes named name.partN.rar
#define ROADF_SIGNED 0x0020       // authenticity information (RAR 4 main flag 0x0020)
#define ROADF_RECOVERY 0x0040     // recovery record present
#define ROADF_ENCHEADERS 0x0080   // headers are encrypted
#define ROADF_FIRSTVOLUME 0x0100  // first volume of a set

// RARHeaderDataEx::Flags, the same for RAR 4 and RAR 5 archives.
#define RHDF_SPLITBEFORE 0x01  // continued from the previous volume
#define RHDF_SPLITAFTER 0x02   // continued in the next volume
#define RHDF_ENCRYPTED 0x04    // data encrypted
#define RHDF_SOLID 0x10        // continues the previous member's decoder state
#define RHDF_DIRECTORY 0xE0    // all three bits set: a directory

// RARHeaderDataEx::Damage: what is wrong with a member that is still listed.
#define RHDD_HEADER_CRC 0x01  // its header failed its CRC; kept because its fields are
                              // consistent (its data is still checked on its own checksum)
#define RHDD_DATA_CUT 0x02    // its packed data runs past the end of the archive (or volume)
#define RHDD_FIELDS 0x04      // fields do not fit its header, read as an extractor reads them:
                              // a name clamped at the header's end, a flagged field missing
                              // (salt as zeros, no extended times, no 64-bit sizes), a RAR 5
                              // extra area overlapping the fields (ignored)
#define RHDD_SIZE_INVALID 0x08  // declared unpacked size of 2^63 or more, read as 0: the
                                // member fails its checksum, the walk goes on
#define RHDD_HEADER_CUT 0x10  // the volume ends inside its header; the missing bytes read as zero
#define RHDD_DIR_DATA 0x20    // a directory with a data area: the area is read as further
                              // headers, and the members found there are listed
#define RHDD_NAME_CUT 0x40    // its name field holds more than the name: a zero, an invalid
                              // UTF-8 sequence or UTF-16 unit ends the name there
#define RHDD_SPLIT_MISMATCH 0x80  // a later part of this split member differs (another name,
                                  // or no split-before flag); joined by the split flags, as
                                  // an extractor joins it, and judged by its checksum
#define RHDD_STREAM_UNNAMED 0x100  // a stream member whose stored stream name is empty
#define RHDD_STREAM_BADNAME 0x200  // a stream member whose stored stream name cannot be decoded
                                   // (both are named OWNER ":<unnamed stream>")
#define RHDD_QUICK_OPEN 0x400  // RAR 5: described as the archive's quick-open cache gives it
                               // (its header, or its data, from the cache), which an
                               // extractor reads in place of the archive's own bytes; these
                               // differ. The member as the archive's body has it is listed
                               // too, after the members of the cache's view (RHDD_BODY_VIEW)
#define RHDD_BODY_VIEW 0x800   // RAR 5: described as the archive's body has it, where the
                               // quick-open cache an extractor reads shows something else

// RARArchiveNotes::Flags: what the engine met and read past, archive-wide.
#define RAR_NOTE_DECOY 0x01      // signatures before the archive's did not open; passed over
#define RAR_NOTE_MAIN_CRC 0x02   // the main header failed its CRC; kept (consistent fields)
#define RAR_NOTE_BLOCK_CRC 0x04  // a service or end header failed its CRC; kept (consistent)
#define RAR_NOTE_CUT_SHORT 0x08  // the archive ends inside a block header, or (RAR 5)
                                 // without its end header
#define RAR_NOTE_BEFORE_MAIN 0x10  // blocks before the main header were read and passed over
#define RAR_NOTE_MAIN_FIELDS 0x20  // the main header flags a volume number it lacks: the
                                   // next bytes are read as the number, its extra area ignored
#define RAR_NOTE_QUICK_OPEN 0x40   // RAR 5: the quick-open cache disagrees with the archive's
                                   // body; members are listed in both views (RHDD_QUICK_OPEN,
                                   // RHDD_BODY_VIEW)
#define RAR_NOTE_QUICK_OPEN_DAMAGED 0x80  // RAR 5: quick-open records were passed over (bad
                                          // checksum, oversized, unreadable framing, or past
                                          // the cache size the engine holds)

// RARHeaderDataEx::HashType.
#define RAR_HASH_NONE 0
#define RAR_HASH_CRC32 1
#define RAR_HASH_BLAKE2 2

// RARHeaderDataEx::RedirType: what a link member points at (its data is the
// target text; the engine never creates links).
#define RAR_REDIR_NONE 0
#define RAR_REDIR_UNIXSYMLINK 1
#define RAR_REDIR_WINSYMLINK 2
#define RAR_REDIR_JUNCTION 3
#define RAR_REDIR_HARDLINK 4
#define RAR_REDIR_FILECOPY 5

// Return values of the data callback.
#define RAR_CALLBACK_CONTINUE 1
#define RAR_CALLBACK_ABORT -1

extern "C" {

// Opaque archive handle.
typedef struct RARArchive* RARHANDLE;

// Receives each block of decompressed bytes of an extraction without a
// destination, in order. `data` is valid only during the call. Returns
// RAR_CALLBACK_CONTINUE, or RAR_CALLBACK_ABORT to stop the extraction (which
// then fails with ERAR_UNKNOWN).
typedef int (*RARDataCallback)(void* userData, const uint8_t* data, size_t length);

// Optional companion of the data callback (same `userData`): answers where the
// next `length` bytes may be written directly, or null. The engine may write up
// to `length` bytes there and then passes those it wrote to the data callback
// at that same address; bytes written there that never reach the callback
// (a failed read) are not part of the output. Asked before a block is produced,
// never for 0 bytes.
typedef uint8_t* (*RARRoomCallback)(void* userData, size_t length);

struct RAROpenArchiveDataEx {
  const char* ArcName;       // archive path, UTF-8 (used when ArcNameW is null)
  const char16_t* ArcNameW;  // archive path, UTF-16; preferred when given
  unsigned int OpenMode;     // RAR_OM_LIST or RAR_OM_EXTRACT
  unsigned int OpenResult;   // out: 0 or an ERAR_* code
  char* CmtBuf;              // optional buffer for the archive comment (UTF-8)
  unsigned int CmtBufSize;   // its size in bytes
  unsigned int CmtSize;      // out: comment bytes stored, terminator included
  unsigned int CmtState;     // out: 0 none, 1 read, ERAR_SMALL_BUF truncated,
                             //      ERAR_UNKNOWN_FORMAT not readable (packed)
  unsigned int Flags;        // out: ROADF_*
  unsigned int OpenFlags;    // in: RAR_OPEN_*
  int64_t ArcHandle;         // in, with RAR_OPEN_HANDLE: the system descriptor of the
                             // first volume, open for reading; the handle reads its
                             // own duplicate, the caller keeps (and closes) this one
  unsigned int Reserved[28];
};

struct RARHeaderDataEx {
  char16_t FileNameW[1024];  // member name, '/' separated, zero-terminated
                             // (longer names are cut at 1023 units; RARGetFileName
                             // gives the whole name)
  unsigned int Flags;        // RHDF_*
  unsigned int PackSize;     // packed size of this part, low and high 32 bits
  unsigned int PackSizeHigh;
  unsigned int UnpSize;      // unpacked size of the whole member
  unsigned int UnpSizeHigh;
  unsigned int HostOS;       // 2: PC-style attributes, 3: Unix mode
  unsigned int FileCRC;      // CRC32 from the header (0 when absent)
  unsigned int FileTime;     // DOS date and time
  unsigned int UnpVer;       // RAR 4: header byte; RAR 5: 50, 70 or 9999
  unsigned int Method;       // 0x30 stored .. 0x35 best
  unsigned int FileAttr;     // attributes as HostOS describes them
  unsigned int DictSize;     // dictionary size in KiB
  unsigned int HashType;     // RAR_HASH_*
  uint8_t Hash[32];          // BLAKE2sp digest when HashType is RAR_HASH_BLAKE2
  unsigned int RedirType;    // RAR_REDIR_*
  unsigned int Damage;       // RHDD_*; 0 for a sound member
  unsigned int Stream;       // 1: an alternate data stream of the member before it (see
                             // RARReadHeaderEx), else 0
  unsigned int Reserved[30];
};

struct RARArchiveNotes {
  unsigned int Flags;     // RAR_NOTE_*
  unsigned int Decoys;    // signatures passed over before the one that opened
  int64_t ArchiveStart;   // offset of the signature that opened
  int64_t CutAt;          // RAR_NOTE_CUT_SHORT: position of the cut block (volume
                          // number in bits 48..63, as RARGetBlockPositions); else -1
  unsigned int Reserved[8];
};

// RARGetMemberOutput: how the bytes of the last member tested or extracted
// compare with its header. The output is what an archiver's extractor writes:
// a member's data ends at its stream's end marker (stored data: at the end of
// its packed bytes) or at the declared size, whichever comes first, except
// that a filter whose range starts before the declared size is delivered
// whole. The member's checksum is taken over the bytes delivered.
#define RAR_OUT_LONGER 0x01        // more than declared (a filter's output past it)
#define RAR_OUT_SHORTER 0x02       // the data ended before the declared size
#define RAR_OUT_CLIPPED 0x04       // stored data longer than declared, cut at that size
#define RAR_OUT_UNKNOWN_SIZE 0x08  // the header marks the size unknown
#define RAR_OUT_RAW_TAIL 0x10      // AES data not whole 16-byte blocks: the last (packed
                                   // size mod 16) bytes are delivered as stored
#define RAR_OUT_AFTER_FAILURE 0x20 // a solid member decoded on from a run that a member
                                   // before it failed to decode

struct RARMemberOutput {
  uint64_t Declared;     // the header's unpacked size; 0 when unknown
  uint64_t Delivered;    // bytes delivered to the destination (and checked)
  unsigned int Flags;    // RAR_OUT_*
  unsigned int Reserved[7];
};

// Work done through a handle since its open. The engine bounds it: bytes decoded
// stay within DecodeLimit (64 MiB plus twice the declared sizes of the members met
// so far), and key derivation within one budget for the handle's life, whatever
// passwords are set. Past either, a member fails with ERAR_UNKNOWN_FORMAT.
struct RARWork {
  uint64_t DecodedBytes;  // unpacked bytes decoded: extractions, tests, skipped members
                          // decoded for a later one, replays after a failed member (each
                          // try of a member counts the most it can produce, its declared
                          // size, from its start)
  uint64_t DecodeLimit;   // what DecodedBytes may reach with the members met so far
  uint64_t Derivations;   // password keys derived (cached keys not counted)
  uint64_t KdfRounds;     // their cost in rounds (RAR 3 key: 2^18)
  uint64_t KdfBudget;     // what KdfRounds may reach
  uint64_t CacheBytes;    // RAR 5 quick-open cache bytes read and compared with the archive
                          // (at most twice the cache bytes the volumes hold)
};

// Builds the process-wide tables. Safe to call any number of times, also from
// several threads at once; the other functions call it themselves.
void RARInitTables(void);

// Opens the archive named in `data` (the first volume of a set, or a single
// archive, possibly behind an SFX module). When the archive at the first
// signature cannot be opened, the next signature in the SFX window is tried,
// and so on (RARGetArchiveNotes tells how many were passed over); the search
// reads a bounded amount per signature and in all. Returns a handle, or null with
// data->OpenResult set (ERAR_EOPEN, ERAR_EREAD, ERAR_RESOURCES, ERAR_BAD_ARCHIVE,
// ERAR_NO_MEMORY, ERAR_BAD_DATA, ERAR_UNKNOWN_FORMAT for a newer format). With encrypted RAR 5
// headers the open succeeds on the encryption header alone; the headers are read
// once a password is set.
RARHANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* data);

// Opens the archive `from` reads once more, from its start and in
// data->OpenMode, without opening any file by name again: the new handle takes
// over `from`'s open volume files, and a volume it must open again (only a set
// of more volumes than are kept open) has to be the same, unchanged file. It is
// the same open archive: the password, derived keys and the work done go on
// counting against the same bounds (RARGetWork). `from` is closed and gone afterwards, whatever the result. Returns the new
// handle, or null with data->OpenResult set as for RAROpenArchiveEx.
RARHANDLE RARReopenArchive(RARHANDLE from, RAROpenArchiveDataEx* data);

// Answers 1 when the file of that device and inode number is one of the
// volumes the handle reads, else 0. A destination is never such a file:
// RARProcessFileW refuses it with ERAR_ECREATE before changing it.
int RARReadsFile(RARHANDLE handle, uint64_t device, uint64_t inode);

// Reads the next member header into `header`. A member is a file header, or a
// stream block (an alternate data stream) right after its owner: `Stream` is 1,
// the name is OWNER ":" STREAM (the ':' added only when the stored stream name
// lacks it), ":" STREAM when no file owns it (none before it, or a service block
// that belongs to no file in between), OWNER ":<unnamed stream>" when the stored
// name is empty or undecodable (marked in `Damage`). A stream has its own size,
// method and checks and is never part of a solid run. Other service blocks and
// parts continued from a previous volume are passed over. A plain header that fails
// its CRC is still read when its fields are consistent, and marked in
// `header->Damage`; an encrypted one that fails is ERAR_BAD_PASSWORD. A RAR 5
// archive with a quick-open cache is read as the cache gives it, as an extractor
// reads it; where the cache disagrees with the archive's body, the body's members
// that this first view did not show follow it (marked RHDD_QUICK_OPEN and
// RHDD_BODY_VIEW; the block positions start over for them). Returns 0,
// ERAR_END_ARCHIVE, ERAR_BAD_DATA (broken header; the walk ends),
// ERAR_EOPEN (next volume missing), ERAR_RESOURCES (no descriptor or memory to
// open the next volume), ERAR_EREAD (a read failed, or the next volume is there
// but cannot be opened), ERAR_MISSING_PASSWORD or ERAR_BAD_PASSWORD
// (encrypted headers). On failure `header` is left unchanged.
int RARReadHeaderEx(RARHANDLE handle, RARHeaderDataEx* header);

// Acts on the member whose header was read last: RAR_SKIP moves past it
// without decoding (in extract mode a skipped member of a solid run is
// decompressed into nothing when, and only when, a later member of the run is
// tested or extracted), RAR_TEST decompresses and checks it, RAR_EXTRACT writes
// it to `destName` (or destPath joined with the member name when destName is
// null) or, with no destination at all, hands it to the data callback only.
// Returns 0 or an ERAR_* code. Afterwards the handle stands after the member
// and its trailing service blocks. In list mode only RAR_SKIP is allowed
// (others: ERAR_UNKNOWN, nothing moves). Without a current member (none read,
// or already processed) the result is the code that ended the walk, or
// ERAR_UNKNOWN. A symbolic link or junction is delivered as its target text, as
// far as its declared size allows (a RAR 5 link declares 0 bytes); a hard link or
// file copy delivers the data of the earlier member it names (ERAR_EREFERENCE when
// there is none); a directory produces nothing. RAR_EXTRACT to a destination writes exactly that path,
// never through a symbolic link at it; a member name that would leave destPath
// is refused with ERAR_ECREATE. The destination must be a plain file (or the
// null device); a destination that cannot be created or written fails with
// ERAR_ECREATE or ERAR_EWRITE for this member only, the rest of a solid run
// still extracts.
int RARProcessFileW(RARHANDLE handle, int operation, const char16_t* destPath,
                    const char16_t* destName);

// Sets (or with a null callback clears) the data callback.
void RARSetCallback(RARHANDLE handle, RARDataCallback callback, void* userData);
// Sets (or with null clears) the room callback that goes with the data callback.
void RARSetRoomCallback(RARHANDLE handle, RARRoomCallback room);

// Sets the password (UTF-8) for every header and data read from now on. Null or
// empty means none.
void RARSetPassword(RARHANDLE handle, const char* password);

// Reports where the handle stands: `currentBlock` is the archive offset of the
// block it stands at (the last member header read; after RARProcessFileW, the
// block after the member), `nextBlock` where it will stand once the current
// member has been processed. Offsets of later volumes carry the volume number
// in bits 48..63. Returns 0, or ERAR_UNKNOWN without a handle.
int RARGetBlockPositions(RARHANDLE handle, int64_t* currentBlock, int64_t* nextBlock);

// Fills `work` with the work done through the handle. Returns 0, or ERAR_UNKNOWN
// without a handle or record.
int RARGetWork(RARHANDLE handle, RARWork* work);

// Fills `out` for the last RAR_TEST or RAR_EXTRACT of a member on `handle`
// (all zero before the first, and for a member that failed before any data was
// decoded). Returns 0, or ERAR_UNKNOWN without a handle or record.
int RARGetMemberOutput(RARHANDLE handle, RARMemberOutput* out);

// Reports what the handle has met and read past so far (decoy signatures,
// damaged headers it kept, an archive cut short). Damage of single members is
// in RARHeaderDataEx::Damage. Returns 0, or ERAR_UNKNOWN without a handle or
// record.
int RARGetArchiveNotes(RARHANDLE handle, RARArchiveNotes* notes);

// The whole name of the member whose header RARReadHeaderEx gave last
// (RARHeaderDataEx::FileNameW holds only its first 1,023 units): '/' separated,
// zero-terminated, `*length` units long (at most 65,536). `*name` stays valid
// until the next RARReadHeaderEx or RARCloseArchive on the handle. Returns 0, or
// ERAR_UNKNOWN without a handle or out pointers; the name is empty before the
// first header read and after one that failed.
int RARGetFileName(RARHANDLE handle, const char16_t** name, size_t* length);

// Closes the handle and its files. Returns 0 or ERAR_ECLOSE; the handle is gone
// either way.
int RARCloseArchive(RARHANDLE handle);

}  // extern "C"

#endif  // RARLIB_RAR_H_
