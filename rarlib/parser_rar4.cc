// Blocks of RAR 1.5-4.x archives.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rarlib/fuzzing.h"
#include "rarlib/parser.h"
#include "rarlib/rar.h"
#include "rarlib/stream_name.h"
#include "rarlib/text.h"

namespace rarlib {
namespace {

constexpr size_t kProbeSize = 256;

enum : uint8_t {
  kMarker = 0x72,
  kMain = 0x73,
  kFile = 0x74,
  kOldComment = 0x75,
  kOldAuth = 0x76,
  kOldSub = 0x77,
  kOldRecovery = 0x78,
  kOldSign = 0x79,
  kService = 0x7A,
  kEnd = 0x7B,
};

constexpr uint16_t kLongBlock = 0x8000;
constexpr int kMaxBlocksBeforeMain = 16;

uint16_t Crc16(const uint8_t* p, size_t n) {
  return static_cast<uint16_t>(crc32(0, p, static_cast<uInt>(n)) & 0xFFFF);
}

// Length of the EXT_TIME field at `p` (at most `n` bytes), or -1 when it does not fit.
long ExtTimeSize(const uint8_t* p, size_t n) {
  if (n < 2) return -1;
  unsigned flags = LoadLe16(p);
  size_t size = 2;
  for (int group = 0; group < 4; ++group) {
    unsigned g = (flags >> (12 - 4 * group)) & 0xF;
    if ((g & 8) == 0) continue;
    if (group != 0) size += 4;
    size += g & 3;
  }
  return size <= n ? static_cast<long>(size) : -1;
}

class Rar4Parser : public BlockParser {
 public:
  int OpenVolume(RandomAccess& file, uint64_t sig_offset, uint64_t* first_block) override {
    Block main;
    uint64_t pos = sig_offset + 7;
    // Blocks before the main header (repeated signatures, and any other block
    // an extractor reads and passes over) are skipped; a block that cannot be
    // read is passed over by its first seven bytes, once.
    bool resumed = false;
    for (int i = 0; i < kMaxBlocksBeforeMain; ++i) {
      in_main_ = true;
      int rc = ReadBlock(file, pos, &main);
      in_main_ = false;
      if (rc == ERAR_END_ARCHIVE) return ERAR_BAD_DATA;
      if (rc == ERAR_BAD_DATA && !cut_short_ && !resumed) {
        resumed = true;
        info_.notes |= RAR_NOTE_BEFORE_MAIN;
        pos += 7;
        continue;
      }
      if (rc != 0) return rc;
      if (main.kind == BlockKind::kMain) {
        *first_block = main.next;
        return 0;
      }
      uint8_t type;
      if (ReadExact(file, pos + 2, &type, 1) != 0) return ERAR_BAD_DATA;
      if (type != kMarker) info_.notes |= RAR_NOTE_BEFORE_MAIN;
      pos = main.next;
    }
    return ERAR_BAD_DATA;
  }

  int ReadBlock(RandomAccess& file, uint64_t pos, Block* out) override {
    cut_short_ = false;
    std::vector<uint8_t>& h = header_;
    uint64_t body = pos;  // where the header bytes start
    size_t pad_extra = 0;
    bool header_cut = false;
    bool encrypted = info_.encrypted_headers && !in_main_;
    uint8_t salt[8];
    size_t probed = 0;  // plain header bytes already read
    if (encrypted) {
      if (decryptor_ == nullptr) return ERAR_MISSING_PASSWORD;
      uint8_t probe;
      if (file.ReadAt(pos, &probe, 1) == 0) return ERAR_END_ARCHIVE;
      int rc = ReadExact(file, pos, salt, 8);
      if (rc != 0) return Cut(rc);
      body = pos + 8;
      h.resize(16);
      rc = ReadExact(file, body, h.data(), 16);
      if (rc != 0) return Cut(rc);
      if (int drc = decryptor_->Decrypt(salt, 8, h.data(), 16)) return drc;
    } else {
      // One read usually brings the whole header.
      h.resize(kProbeSize);
      int64_t got = file.ReadAt(pos, h.data(), kProbeSize);
      if (got < 0) return ERAR_EREAD;
      if (got == 0) return ERAR_END_ARCHIVE;
      if (got < 7) return Cut(ERAR_BAD_DATA);
      probed = static_cast<size_t>(got);
    }
    const size_t head_size = LoadLe16(&h[5]);
    if (head_size < 7) return encrypted ? ERAR_BAD_PASSWORD : ERAR_BAD_DATA;
    if (encrypted) {
      size_t padded = (head_size + 15) & ~size_t{15};
      h.resize(padded);
      int rc = ReadExact(file, body, h.data(), padded);
      // A size decrypted with a wrong key may point past the end.
      if (rc != 0) return rc == ERAR_BAD_DATA ? ERAR_BAD_PASSWORD : rc;
      if (int drc = decryptor_->Decrypt(salt, 8, h.data(), padded)) return drc;
      // Only a header that passes its CRC is parsed: anything else is the
      // product of a wrong key.
      if (Crc16(h.data() + 2, head_size - 2) != LoadLe16(h.data())) return ERAR_BAD_PASSWORD;
      pad_extra = 8 + padded - head_size;
    } else {
      h.resize(head_size);
      if (head_size > probed) {
        std::fill(h.begin() + static_cast<ptrdiff_t>(probed), h.end(), 0);
        int64_t got = file.ReadAt(pos + probed, h.data() + probed, head_size - probed);
        if (got < 0) return ERAR_EREAD;
        if (static_cast<size_t>(got) < head_size - probed) {
          // A member header cut by the volume's end is read with the missing
          // bytes as zero: its split flags still lead to the next volume.
          if (in_main_ || (h[2] != kFile && h[2] != kService)) return Cut(ERAR_BAD_DATA);
          header_cut = true;
        }
      }
    }
    const uint8_t type = h[2];
    const uint16_t flags = LoadLe16(&h[3]);
    *out = Block();
    out->start = pos;
    out->data_start = pos + head_size + pad_extra;
    uint64_t add_size = 0;
    // Old sub-blocks and recovery records hold their data size in the same
    // slot as a field of their own, counted whether or not the flag is set.
    const bool old_service = type == kOldSub || type == kOldRecovery;
    if (((flags & kLongBlock) || old_service) && type != kFile && type != kService) {
      if (head_size < 11) return ERAR_BAD_DATA;
      add_size = LoadLe32(&h[7]);
    }
    // The header CRC, with the format's documented exceptions.
    size_t crc_end = head_size;
    bool check_crc = true;
    switch (type) {
      case kMain:
        if (flags & 0x0002) crc_end = head_size < 13 ? head_size : 13;
        break;
      case kMarker:  // its "CRC" is the fixed signature bytes
      case kOldAuth:
      case kOldSign:
        check_crc = false;
        break;
      case kOldSub:
        if (head_size >= 16 && LoadLe16(&h[11]) == 0x101) check_crc = false;
        break;
      default:
        break;
    }
    // Whether the fields hang together, for a header that fails its CRC.
    bool consistent = false;
    if (type == kFile || type == kService) {
      int rc = ParseFile(h.data(), head_size, type, flags, out, &crc_end, &consistent);
      if (rc != 0) return rc;
      const uint64_t size = file.Size();
      out->data_cut = out->data_start > size || out->data_size > size - out->data_start;
      consistent = consistent && !out->data_cut;
    } else if (type == kMain) {
      consistent = MainIsConsistent(flags, head_size);
    } else if (type == kEnd) {
      consistent = EndIsConsistent(flags, head_size);
    } else if (old_service) {
      const uint64_t size = file.Size();
      consistent = head_size >= (type == kOldSub ? 14u : 26u) &&
                   out->data_start <= size && add_size <= size - out->data_start;
    }
    if (header_cut) {
      out->anomalies |= RHDD_HEADER_CUT;
      cut_short_ = true;
    } else if (check_crc && fuzzing::ChecksumCounts(encrypted) &&
        Crc16(h.data() + 2, crc_end - 2) != LoadLe16(h.data())) {
      if (encrypted) return ERAR_BAD_PASSWORD;
      bool rebuilt_end = type == kEnd && (flags & 0x0004) && head_size >= 14 &&
                         std::memcmp(h.data() + head_size - 7, "\0\0\0\0\0\0\0", 7) == 0;
      if (!rebuilt_end) {
        if (!consistent) return ERAR_BAD_DATA;
        out->header_damaged = true;
        if (type == kMain) info_.notes |= RAR_NOTE_MAIN_CRC;
        if (type != kMain && type != kFile) info_.notes |= RAR_NOTE_BLOCK_CRC;
      }
    }
    switch (type) {
      case kMain: {
        int rc = ParseMain(h.data(), head_size, flags, out);
        if (rc != 0) return rc;
        break;
      }
      case kEnd:
        out->kind = BlockKind::kEnd;
        out->not_last_volume = (flags & 0x0001) != 0;
        break;
      default:  // a second signature inside the archive, and old blocks, carry nothing
        break;
    }
    if (out->kind != BlockKind::kFile && out->kind != BlockKind::kService) {
      out->data_size = add_size;
    }
    if (out->data_size > static_cast<uint64_t>(INT64_MAX) - out->data_start) return ERAR_BAD_DATA;
    out->next = out->data_start + out->data_size;
    if (out->next <= pos) return ERAR_BAD_DATA;
    // A directory's data area is read as further headers, as an extractor
    // does; the members hidden there are listed.
    if (out->kind == BlockKind::kFile && out->directory && out->data_size != 0 &&
        HeadersFollow(file, out->data_start)) {
      out->next = out->data_start;
      out->anomalies |= RHDD_DIR_DATA;
    }
    return 0;
  }

 private:
  int ParseMain(const uint8_t* h, size_t head_size, uint16_t flags, Block* out) {
    if (head_size < 13) return ERAR_BAD_DATA;
    out->kind = BlockKind::kMain;
    ArchiveInfo& a = info_;
    a.volume = flags & 0x0001;
    a.solid = flags & 0x0008;
    a.new_numbering = flags & 0x0010;
    a.encrypted_headers = flags & 0x0080;
    a.first_volume_known = flags & 0x0100;
    a.open_flags = Rar4OpenFlags(flags);
    a.header_crypt.assign(h, h + 13);
    return 0;
  }

  // Fills `out` from a file or service header. `consistent` receives whether
  // its fields describe a plausible member: a known method and version, a
  // known host, a non-empty name without control
  // characters (a legacy file name without zero bytes; a service name the
  // format defines), no data under a directory.
  int ParseFile(const uint8_t* h, size_t head_size, uint8_t type, uint16_t flags, Block* out,
                size_t* crc_end, bool* consistent) {
    if (head_size < 32) return ERAR_BAD_DATA;
    const size_t name_field = LoadLe16(h + 26);
    // The large flag without room for its two fields (a writer's slip): the
    // header is read as if the flag were clear.
    bool large = flags & 0x0100;
    if (large && (head_size < 40 || (head_size - 40 < name_field && name_field <= head_size - 32))) {
      large = false;
      out->anomalies |= RHDD_FIELDS;
    }
    const size_t fixed = large ? 40 : 32;
    out->kind = type == kFile ? BlockKind::kFile : BlockKind::kService;
    uint64_t pack = LoadLe32(h + 7);
    uint64_t unp = LoadLe32(h + 11);
    if (large) {
      pack |= static_cast<uint64_t>(LoadLe32(h + 32)) << 32;
      unp |= static_cast<uint64_t>(LoadLe32(h + 36)) << 32;
      out->unp_size_unknown = LoadLe32(h + 11) == 0xFFFFFFFF && LoadLe32(h + 36) == 0xFFFFFFFF;
    } else {
      out->unp_size_unknown = unp == 0xFFFFFFFF;
    }
    if (pack > static_cast<uint64_t>(INT64_MAX)) return ERAR_BAD_DATA;
    if (out->unp_size_unknown) {
      unp = 0xFFFFFFFF;  // the same mark as without the large flag
    } else if (unp > static_cast<uint64_t>(INT64_MAX)) {
      // Read as 0, as an extractor does: the member fails, the walk goes on.
      unp = 0;
      out->anomalies |= RHDD_SIZE_INVALID;
    }
    out->data_size = pack;
    out->unp_size = unp;
    const uint8_t host = h[15];
    out->host_os = (host == 3 || host == 5) ? 3 : 2;
    out->crc = LoadLe32(h + 16);
    out->has_crc = true;
    out->ftime = LoadLe32(h + 20);
    out->unp_ver = h[24];
    out->method = h[25];
    size_t name_size = name_field;
    out->attr = LoadLe32(h + 28);
    size_t p = fixed;
    // A name longer than the header ends with it; the fields after it are missing.
    if (name_size > head_size - p) {
      name_size = head_size - p;
      out->anomalies |= RHDD_FIELDS;
    }
    const uint8_t* name = h + p;
    p += name_size;
    out->split_before = flags & 0x0001;
    out->split_after = flags & 0x0002;
    out->encrypted = flags & 0x0004;
    if (type == kFile) {
      out->solid_flag = flags & 0x0010;
      out->directory = (flags & 0x00E0) == 0x00E0 || (out->unp_ver < 20 && (out->attr & 0x10));
      out->dict_size = out->directory ? 0 : (uint64_t{64} * 1024) << ((flags >> 5) & 7);
      if (host == 3 && (out->attr & 0xF000) == 0xA000) out->redir_type = RAR_REDIR_UNIXSYMLINK;
    } else {
      out->child = flags & 0x0010;
      out->dict_size = (uint64_t{64} * 1024) << ((flags >> 5) & 7);
    }
    out->solid_decode = out->solid_flag;
    // Stored data has no decoder; the dictionary bits of a directory mean nothing.
    if (out->method != 0x30 && !out->directory) out->decoder_version = out->unp_ver;
    bool name_ok = name_size > 0;
    if (type == kFile) {
      bool cut = false;
      out->name = DecodeName(name, name_size, flags & 0x0200, &cut);
      if (cut) out->anomalies |= RHDD_NAME_CUT;
      name_ok = name_ok && ((flags & 0x0200) || std::memchr(name, 0, name_size) == nullptr);
    } else {
      out->name = Cp437ToUtf16(name, name_size);
      // Service data between the name and the salt: a stream's name, else opaque.
      size_t tail = (flags & 0x0400) ? 8 : 0;
      if (head_size - p >= tail) {
        if (IsStreamService(out->name)) DecodeRar4StreamName(h + p, head_size - tail - p, out);
        p = head_size - tail;
      }
    }
    if (flags & 0x0400) {
      // A salt missing from the header reads as zeros, and the key is made
      // with them.
      const size_t have = std::min<size_t>(8, head_size - p);
      out->crypt.assign(8, 0);
      std::memcpy(out->crypt.data(), h + p, have);
      if (have < 8) out->anomalies |= RHDD_FIELDS;
      p += have;
    }
    if (flags & 0x1000) {
      // Some writers set the flag without the field: then there are no extra
      // times; the data is found through HEAD_SIZE either way.
      long ext = ExtTimeSize(h + p, head_size - p);
      if (ext > 0) p += static_cast<size_t>(ext);
      if (ext < 0) out->anomalies |= RHDD_FIELDS;
    }
    // An old embedded comment is not covered by the header CRC.
    if (type == kFile && (flags & 0x0008)) *crc_end = p;
    name_ok = name_ok && !out->name.empty() && !HasControl(out->name) &&
              (type == kFile || IsServiceName(out->name));
    *consistent = name_ok && out->anomalies == 0 && out->method >= 0x30 && out->method <= 0x35 &&
                  out->unp_ver >= 13 && out->unp_ver <= 29 && host <= 5 &&
                  !(out->directory && out->data_size != 0);
    return 0;
  }

  // A main header of the size its flags call for, with no unknown flag.
  static bool MainIsConsistent(uint16_t flags, size_t head_size) {
    if (flags & ~0x03FF) return false;
    if (flags & 0x0002) return head_size > 13;  // an old comment follows inside
    return head_size == ((flags & 0x0200) ? 14u : 13u);
  }

  // An end header of the size its flags call for, with no unknown flag.
  static bool EndIsConsistent(uint16_t flags, size_t head_size) {
    if (flags & ~0x400F) return false;
    size_t want = 7 + ((flags & 0x0002) ? 4 : 0) + ((flags & 0x0008) ? 2 : 0) + ((flags & 0x0004) ? 7 : 0);
    return head_size == want;
  }

  static bool IsServiceName(const std::u16string& n) {
    static const char16_t* const kNames[] = {u"CMT", u"ACL", u"STM", u"UOW", u"AV", u"RR", u"EA2", u"EABE"};
    for (const char16_t* k : kNames) {
      if (n == k) return true;
    }
    return false;
  }

  int Cut(int rc) {
    if (rc == ERAR_BAD_DATA) cut_short_ = true;
    return rc;
  }

  // A file name as an extractor writes it; `*cut` tells that the field holds
  // more than the name (a zero in a legacy name, a unit that ends the
  // encoded one).
  static std::u16string DecodeName(const uint8_t* name, size_t size, bool unicode, bool* cut) {
    std::u16string out;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(name, 0, size));
    const size_t legacy = nul ? static_cast<size_t>(nul - name) : size;
    *cut = false;
    // The encoded form is read only when at least one byte follows the zero;
    // a name that comes out empty, or empty once cut, falls back to the legacy one.
    if (unicode && nul != nullptr && legacy + 1 < size) {
      out = DecodeRar4UnicodeName(name, size, nul + 1, size - legacy - 1);
      *cut = CutAtLoneSurrogate(&out);
    }
    if (out.empty()) {
      out = DecodeLegacyName(name, legacy);
      *cut = !unicode && nul != nullptr;
    }
    if (FinishName(&out)) *cut = true;
    for (char16_t& c : out) {
      if (c == u'\\') c = u'/';
    }
    return out;
  }

  std::vector<uint8_t> header_;
  bool in_main_ = false;
};

}  // namespace

uint32_t Rar4OpenFlags(uint16_t main_flags) {
  uint32_t f = 0;
  if (main_flags & 0x0001) f |= ROADF_VOLUME;
  if (main_flags & 0x0002) f |= ROADF_COMMENT;
  if (main_flags & 0x0004) f |= ROADF_LOCK;
  if (main_flags & 0x0008) f |= ROADF_SOLID;
  if (main_flags & 0x0010) f |= ROADF_NEWNUMBERING;
  if (main_flags & 0x0020) f |= ROADF_SIGNED;
  if (main_flags & 0x0040) f |= ROADF_RECOVERY;
  if (main_flags & 0x0080) f |= ROADF_ENCHEADERS;
  if (main_flags & 0x0100) f |= ROADF_FIRSTVOLUME;
  return f;
}

std::unique_ptr<BlockParser> MakeRar4Parser() { return std::make_unique<Rar4Parser>(); }

}  // namespace rarlib
