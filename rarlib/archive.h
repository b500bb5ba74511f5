// The archive handle behind rar.h: walks the blocks of an archive or volume
// set, describes members and skips, tests or extracts them. Its rooms: the
// open and the archive's facts (archive.cc), the walk (walk.cc, its position
// in walk_state.h), the member description (describe.cc, member.h), and
// extraction (extract.cc), the two views of an archive with a quick-open cache
// (quick_open_walk.cc). The C header record is filled in header_record.cc.
#ifndef RARLIB_ARCHIVE_H_
#define RARLIB_ARCHIVE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rarlib/block.h"
#include "rarlib/crypto/key_cache.h"
#include "rarlib/crypto/member_crypto.h"
#include "rarlib/legacy/legacy_cipher.h"
#include "rarlib/parser.h"
#include "rarlib/quick_open.h"
#include "rarlib/rar.h"
#include "rarlib/sinks.h"
#include "rarlib/unpack/decoder.h"
#include "rarlib/volume_set.h"
#include "rarlib/walk_state.h"
#include "rarlib/work_meter.h"

namespace rarlib {

class Archive {
 public:
  Archive() = default;
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the archive at `path` (UTF-8). Returns 0 or an ERAR_* code.
  int Open(const std::string& path, unsigned mode, RAROpenArchiveDataEx* data);
  // Starts over on the volume files `from` holds (taking them; `from` is left
  // without files), as the same open archive: the password, the derived keys
  // and the work done and allowed go on from `from`. Returns 0 or an ERAR_* code.
  int Reopen(Archive* from, unsigned mode, RAROpenArchiveDataEx* data);
  // True when the file is one of the volumes this handle reads.
  bool ReadsFile(const FileIdentity& id) const { return volumes_.Protects(id); }
  // Walks to the next member and describes it (a member left unprocessed is
  // passed over first). Returns 0 or an ERAR_* code. The run's decoder is held
  // only while the walk is in its run: it is let go where a new run starts, at
  // a member outside any run of an archive that is not solid, and where the
  // walk ends.
  int ReadHeader();
  // The member the last ReadHeader that succeeded described. The reference
  // stays valid, and the member the same, until the next ReadHeader,
  // ProcessFile or Close.
  const Member& member() const { return walk_.member; }
  int ProcessFile(int operation, const char16_t* dest_path, const char16_t* dest_name);
  void SetCallback(RARDataCallback cb, void* user) {
    callback_ = cb;
    user_ = user;
  }
  void SetRoomCallback(RARRoomCallback room) { room_ = room; }
  // Sets the password for headers and data; kept until replaced or Close,
  // then wiped together with every key derived from it.
  void SetPassword(const char* utf8);
  // Key-derivation work allowed for the handle's life, whatever passwords are
  // set, in the rounds of key_cache.h (default KeyCache::kDefaultBudget). Not
  // part of the C interface; tests lower it to reach the limit cheaply.
  void set_kdf_budget(uint64_t rounds) { keys_.set_budget(rounds); }
  // The decoding allowance of work_meter.h (default 64 MiB); tests lower it.
  void set_decode_allowance(uint64_t bytes) { meter_.set_allowance(bytes); }
  void Work(RARWork* out) const;
  void Positions(int64_t* current, int64_t* next) const;
  // What the handle met and read past so far (RARGetArchiveNotes).
  void Notes(RARArchiveNotes* out) const;
  // How the output of the last member tested or extracted compares with its
  // header (RARGetMemberOutput).
  const RARMemberOutput& output() const { return output_; }
  int Close();

  // The archive's facts, held by the parser. Only after an Open or Reopen that
  // succeeded; the reference stays valid until the next Open or Reopen or the
  // handle's end.
  const ArchiveInfo& info() const { return parser_->info(); }

 private:
  // The open and the archive's facts (archive.cc).
  // Bounds of the search for the archive behind decoy signatures.
  static constexpr uint64_t kSearchTryBytes = (uint64_t{64} << 10) + 64;
  static constexpr uint64_t kSearchTryCost = 512;
  static constexpr uint64_t kSearchBudget = uint64_t{64} << 20;
  int OpenFirstArchive(InputFile& file);
  int OpenAt(RandomAccess& file, ArchiveFormat fmt, uint64_t sig);
  // The open on the first volume: format, parser, archive facts.
  int Start(unsigned mode, RAROpenArchiveDataEx* data);
  void PrescanOpen(RAROpenArchiveDataEx* data);
  // Reads the block at `pos` of volume `volume`. Archive-wide facts (solid,
  // volume set, header encryption, open flags) stay as the first volume's
  // main header gave them, whatever later blocks say; each volume's headers
  // are decrypted with that volume's own encryption header.
  int ReadBlockAt(size_t volume, uint64_t pos, Block* out);
  void FreezeFacts();
  void ApplyFacts(size_t volume);
  void NoteCut(size_t volume, uint64_t pos);

  // The walk (walk.cc).
  // Moves from where the walk stands to the next file header that starts a
  // member, entering the next volumes as they come; 0 or an ERAR_* code
  // (sticky once the walk has ended).
  int NextFileBlock(Block* out);
  // Opens volume `index` and returns the position of its first block.
  int EnterVolume(size_t index, uint64_t* first_block);
  // Passes the service blocks after a member, remembering the block it stops at.
  void PassServiceBlocks(size_t volume, uint64_t* pos);
  // Service blocks passed after one member, at most.
  static constexpr int kMaxServiceRun = 65536;
  // Moves past the current member.
  void Advance();

  // The member description (describe.cc).
  // Makes `header` the walk's current member: its parts across volumes, its
  // checks, where the walk goes on after it, the start of a new solid run.
  void DescribeMember(Block header);
  int FollowParts(Member* m);
  // Grants the member's declared output to the work meter the first time the
  // walk meets it, and remembers where a later link can find its data.
  void NoteFirstMeeting();
  // A RAR 5 link whose target is in its header (it has no data of its own).
  bool IsHeaderLink(const Block& h) const;
  // A member whose data goes through the run's decoder state.
  bool InDecoderChain(const Block& h) const {
    return h.decoder_version != 0 && !h.directory && !IsHeaderLink(h) && !h.stream;
  }
  WalkPoint PointOf(const Member& m) const {
    return WalkPoint{m.volume, m.header.start, m.ordinal - 1, m.body};
  }

  // The two views of an archive with a quick-open cache (quick_open_walk.cc).
  // The walk first reads the archive as an extractor does, through each
  // volume's cache; where that view differs from the archive's own bytes, the
  // walk then reads the body from its start and lists the members the first
  // view did not show as they are.
  // Loads the cache that the main header of volume `volume` read last points
  // to, for the reads at `from` and after in that volume: 0 for the volume's
  // first main header, the position after it for one met later. Returns 0, or
  // the ERAR_* code of a read or allocation that failed (nothing is loaded).
  int LoadQuickOpen(size_t volume, uint64_t from);
  // The cache a read at `pos` of `volume` goes through in the walk's view, or null.
  const QuickOpenCache* CacheOf(size_t volume, uint64_t pos) const;
  // The current member's data parts that a cache record holds whole are read
  // from the record.
  void OverlayParts(Member* m);
  // Called once the current member is described: remembers a member of the
  // cache's view that reads as the body has it, or marks a member of the body's.
  void NoteView();
  // True when the current member of the body's view was listed in the cache's
  // view already, the same.
  bool ShownAlready() const;
  // Moves the walk to the body's first block when the cache's view has ended
  // and disagreed with the body; false when there is no second view to walk.
  bool BeginBodyView();

  // Extraction (extract.cc). `refused_write` is the code a write the target
  // refuses answers with (ERAR_EWRITE for files, ERAR_UNKNOWN when the
  // callback asked to stop).
  // Decodes the current member into `target` and checks it; 0 or an ERAR_* code.
  int Unpack(ByteSink* target, int refused_write);
  // A link carried in a RAR 5 header: its target text as far as the member
  // declares, or for a hard link or file copy the referenced member's data.
  int UnpackLink(ByteSink* target, int refused_write);
  int UnpackReference(ByteSink* target, int refused_write);
  // Failures known before any data is read; prepares the AES cipher of an
  // encrypted member in `cipher`.
  int Preflight(MemberCipher* cipher);
  LegacyCipher LegacyCipherOf(const Block& h) const;
  // Decode the current member's data, `declared` bytes at most (kUnknownSize:
  // to the end of the data) but for a filter straddling that size.
  int UnpackStored(ByteSource* src, uint64_t declared, CheckedSink* sink);
  int UnpackCompressed(ByteSource* src, uint64_t declared, CheckedSink* sink);
  // Records in output_ how `written` bytes compare with the header.
  void NoteOutput(uint64_t declared, uint64_t packed, uint64_t written, bool aes,
                  bool after_failure);
  // A compressed member outside the run (a stream): decoded on a fresh state of
  // its own, leaving the run's decoder as it was.
  int UnpackApart(ByteSource* src, uint64_t declared, CheckedSink* sink);
  // Decodes the members from `from` up to the current one into nothing, so the
  // decoder state is the one the current member starts from.
  int CatchUp(const WalkPoint& from);
  // The current member is passed over without decoding; a later member of
  // its solid run decodes it first (lazy skip).
  void PutOff();
  // Frees the decoder; a later member of its run decodes the run again.
  void ReleaseDecoder();

  unsigned mode_ = RAR_OM_LIST;
  VolumeSet volumes_;
  std::unique_ptr<BlockParser> parser_;
  bool facts_frozen_ = false;
  ArchiveInfo facts_;
  std::vector<std::vector<uint8_t>> volume_crypt_;  // each volume's header encryption
  struct {
    uint32_t flags = 0;      // RAR_NOTE_* the handle met itself
    unsigned decoys = 0;
    uint64_t start = 0;
    int64_t cut_at = -1;
  } notes_;

  WalkState walk_;
  uint64_t first_block_ = 0;  // of the first volume

  // Quick-open caches by the volume and position from which they serve reads,
  // and what they showed.
  struct {
    std::map<std::pair<size_t, uint64_t>, std::unique_ptr<QuickOpenCache>> caches;
    std::set<std::pair<size_t, uint64_t>> tried;
    bool loading = false;
    bool any = false;       // some volume has a cache
    bool differs = false;   // a read through a cache differed from the body
    bool damaged = false;   // records passed over (QuickOpenCache::damaged)
    uint64_t cost = 0;      // bytes read to load and compare the caches
    uint64_t read = 0;      // cache bytes read, at most QuickOpenCache::kMaxBytes
    // Members of the cache's view that read as the body has them, by position.
    std::map<int64_t, std::u16string> shown;
  } quick_open_;
  bool replaying_ = false;  // reading a link's source again

  RARDataCallback callback_ = nullptr;
  void* user_ = nullptr;
  RARRoomCallback room_ = nullptr;
  std::string password_;
  // The last password set could not be kept for want of memory: the handle holds
  // none, and what needs one answers ERAR_NO_MEMORY rather than a missing password.
  bool password_lost_ = false;
  KeyCache keys_;
  std::unique_ptr<HeaderCrypto> header_crypto_;

  // Solid state: the decoder of the current run and whether it is intact.
  std::unique_ptr<Decoder> decoder_;
  DecoderParams decoder_params_;
  int solid_broken_code_ = 0;  // non-zero: the run cannot be continued, and why
  bool run_failed_ = false;    // a member of the current run failed to decode
  // The first member of the run whose data the decoder state lacks (skipped,
  // or the run must be decoded again after a failed try); none when the state
  // stands right after the last member decoded.
  bool pending_ = false;
  WalkPoint pending_at_;
  bool catching_up_ = false;
  bool state_moved_ = false;  // the decoder ran during the current operation
  RARMemberOutput output_ = {};  // the last member tested or extracted

  // Work done and allowed.
  WorkMeter meter_;
  uint64_t credited_ = 0;  // members (by ordinal) whose declared size was granted
  // Members whose data a later hard link or file copy may stand for, by name.
  struct Source {
    uint64_t ordinal;
    WalkPoint at;
    bool run_known;  // a solid member: its run starts at `run`
    WalkPoint run;
  };
  std::map<std::u16string, std::vector<Source>> sources_;
};

}  // namespace rarlib

#endif  // RARLIB_ARCHIVE_H_
