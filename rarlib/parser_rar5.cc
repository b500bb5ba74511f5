// Blocks of RAR 5.0 archives.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "rarlib/file_io.h"
#include "rarlib/fuzzing.h"
#include "rarlib/parser.h"
#include "rarlib/rar.h"
#include "rarlib/stream_name.h"
#include "rarlib/text.h"

namespace rarlib {
namespace {

constexpr size_t kProbeSize = 256;
constexpr size_t kHeaderLead = 7;  // CRC and the longest size field

enum : uint64_t { kMain = 1, kFile = 2, kService = 3, kCrypt = 4, kEnd = 5 };

constexpr size_t kMaxHeaderSize = 2 * 1024 * 1024;
constexpr int kMaxBlocksBeforeMain = 16;

// Reads vints from a bounded byte range; any overrun marks the reader failed.
class VintReader {
 public:
  VintReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint64_t Vint() {
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (pos_ >= n_) break;
      uint8_t b = p_[pos_++];
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  uint32_t U32() {
    if (n_ - pos_ < 4) {
      ok_ = false;
      pos_ = n_;
      return 0;
    }
    uint32_t v = LoadLe32(p_ + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t U64() {
    uint64_t lo = U32();
    return lo | (static_cast<uint64_t>(U32()) << 32);
  }
  // Returns a pointer to `n` bytes, or null (failed) when they are not there.
  const uint8_t* Bytes(uint64_t n) {
    if (n > n_ - pos_) {
      ok_ = false;
      pos_ = n_;
      return nullptr;
    }
    const uint8_t* r = p_ + pos_;
    pos_ += static_cast<size_t>(n);
    return r;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return n_ - pos_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Windows FILETIME (100 ns since 1601) to Unix seconds.
int64_t FileTimeToUnix(uint64_t ft) {
  return static_cast<int64_t>(ft / 10000000) - 11644473600LL;
}

class Rar5Parser : public BlockParser {
 public:
  int OpenVolume(RandomAccess& file, uint64_t sig_offset, uint64_t* first_block) override {
    uint64_t pos = sig_offset + 8;
    for (int i = 0; i < kMaxBlocksBeforeMain; ++i) {
      Block b;
      plain_open_ = true;
      int rc = ReadBlock(file, pos, &b);
      plain_open_ = false;
      if (rc == ERAR_END_ARCHIVE) return ERAR_BAD_DATA;
      if (rc != 0) return rc;
      pos = b.next;
      if (b.kind == BlockKind::kMain) break;
      if (!info_.encrypted_headers) {
        // Blocks before the main header are read and passed over.
        info_.notes |= RAR_NOTE_BEFORE_MAIN;
        if (i + 1 == kMaxBlocksBeforeMain) return ERAR_BAD_DATA;
        continue;
      }
      // The main header is itself encrypted; it is read with the first
      // ReadBlock once a decryptor is available.
      if (decryptor_ == nullptr) break;
      Block main;
      rc = ReadBlock(file, pos, &main);
      if (rc != 0) return rc == ERAR_END_ARCHIVE ? ERAR_BAD_DATA : rc;
      if (main.kind != BlockKind::kMain) return ERAR_BAD_DATA;
      pos = main.next;
      break;
    }
    *first_block = pos;
    return 0;
  }

  int ReadBlock(RandomAccess& file, uint64_t pos, Block* out) override {
    cut_short_ = false;
    std::vector<uint8_t>& h = header_;
    const bool encrypted = info_.encrypted_headers && !plain_open_;
    uint64_t body = pos;
    uint8_t iv[16];
    size_t head_len;
    size_t avail;
    if (encrypted) {
      if (decryptor_ == nullptr) return ERAR_MISSING_PASSWORD;
      uint8_t probe;
      if (file.ReadAt(pos, &probe, 1) == 0) return ERAR_END_ARCHIVE;
      int rc = ReadExact(file, pos, iv, 16);
      if (rc != 0) return Cut(rc);
      body = pos + 16;
      h.resize(16);
      rc = ReadExact(file, body, h.data(), 16);
      if (rc != 0) return Cut(rc);
      if (int drc = decryptor_->Decrypt(iv, 16, h.data(), 16)) return drc;
      avail = 16;
    } else {
      // One read usually brings the whole header.
      const size_t probe = split_reads_ ? kHeaderLead : kProbeSize;
      h.resize(probe);
      int64_t got = file.ReadAt(pos, h.data(), probe);
      if (got < 0) return ERAR_EREAD;
      if (got == 0) return ERAR_END_ARCHIVE;
      avail = static_cast<size_t>(got);
    }
    // Header size: a vint of at most 3 bytes after the CRC.
    uint64_t size = 0;
    size_t vlen = 0;
    for (;;) {
      if (!encrypted && vlen < 3 && 4 + vlen >= avail) return Cut(ERAR_BAD_DATA);
      if (4 + vlen >= avail || vlen >= 3) return encrypted ? ERAR_BAD_PASSWORD : ERAR_BAD_DATA;
      uint8_t b = h[4 + vlen];
      size |= static_cast<uint64_t>(b & 0x7F) << (7 * vlen);
      ++vlen;
      if ((b & 0x80) == 0) break;
    }
    if (size == 0 || size > kMaxHeaderSize) return encrypted ? ERAR_BAD_PASSWORD : ERAR_BAD_DATA;
    head_len = 4 + vlen + static_cast<size_t>(size);
    size_t stored_len = head_len;
    if (encrypted) {
      stored_len = (head_len + 15) & ~size_t{15};
      h.resize(stored_len);
      int rc = ReadExact(file, body, h.data(), stored_len);
      // A size decrypted with a wrong key may point past the end.
      if (rc != 0) return rc == ERAR_BAD_DATA ? ERAR_BAD_PASSWORD : rc;
      if (int drc = decryptor_->Decrypt(iv, 16, h.data(), stored_len)) return drc;
      stored_len += 16;
    } else {
      h.resize(head_len);
      if (head_len > avail) {
        int rc = ReadExact(file, pos + avail, h.data() + avail, head_len - avail);
        if (rc != 0) return Cut(rc);
      }
    }
    const bool crc_ok = !fuzzing::ChecksumCounts(encrypted) ||
                        crc32(0, h.data() + 4, static_cast<uInt>(head_len - 4)) == LoadLe32(h.data());
    // A decrypted header that fails its CRC is the product of a wrong key.
    if (!crc_ok && encrypted) return ERAR_BAD_PASSWORD;
    *out = Block();
    out->start = pos;
    out->data_start = pos + stored_len;
    VintReader r(h.data() + 4 + vlen, static_cast<size_t>(size));
    const uint64_t type = r.Vint();
    const uint64_t flags = r.Vint();
    uint64_t extra_size = 0;
    if (flags & 0x0001) extra_size = r.Vint();
    uint64_t data_size = 0;
    if (flags & 0x0002) data_size = r.Vint();
    if (!r.ok() || extra_size >= head_len || data_size > static_cast<uint64_t>(INT64_MAX)) {
      return ERAR_BAD_DATA;
    }
    // The extra area is the last extra_size bytes of the header. One that
    // overlaps the fields is ignored, as an extractor ignores it; the fields
    // are read up to the header's end.
    bool extra_ignored = extra_size > size - r.pos();
    if (extra_ignored) extra_size = 0;
    size_t fields_end = static_cast<size_t>(size - extra_size);
    VintReader fields(h.data() + 4 + vlen, static_cast<size_t>(size));
    fields.Bytes(r.pos());
    const uint8_t* extra = h.data() + 4 + vlen + fields_end;
    out->data_size = data_size;
    if (!crc_ok) {
      // Kept only when the fields hang together; checked before anything of
      // the archive's state changes.
      bool consistent = (flags & ~uint64_t{0x7F}) == 0 && !extra_ignored;
      if (type == kMain || type == kEnd) {
        VintReader check(h.data() + 4 + vlen, fields_end);
        check.Bytes(r.pos());
        consistent = consistent && (flags & 0x0002) == 0 && SmallBlockIsConsistent(type, check);
      } else if (type != kFile && type != kService) {
        consistent = false;
      }
      if (!consistent) return ERAR_BAD_DATA;
      out->header_damaged = true;
    }
    int rc = 0;
    switch (type) {
      case kMain: {
        bool extra_lost = false;
        rc = ParseMain(fields, fields_end, &extra_lost);
        info_.quick_open_at = 0;
        if (rc == 0 && !extra_ignored && !extra_lost) {
          info_.quick_open_at = LocatedQuickOpen(extra, static_cast<size_t>(extra_size), pos);
        }
        out->kind = BlockKind::kMain;
        break;
      }
      case kFile:
      case kService: {
        bool consistent = false;
        rc = ParseFile(fields, fields_end, extra, static_cast<size_t>(extra_size), type, flags, out,
                       &consistent);
        if (extra_ignored) out->anomalies |= RHDD_FIELDS;
        if (rc == 0) {
          const uint64_t file_size = file.Size();
          out->data_cut = out->data_start > file_size || data_size > file_size - out->data_start;
          consistent = consistent && fields.pos() == fields_end && !out->data_cut &&
                       out->anomalies == 0;
          if (out->header_damaged && !consistent) return ERAR_BAD_DATA;
        }
        break;
      }
      case kCrypt:
        info_.encrypted_headers = true;
        info_.open_flags |= ROADF_ENCHEADERS;
        info_.header_crypt.assign(h.data() + 4 + vlen + r.pos(), h.data() + head_len);
        out->kind = BlockKind::kOther;
        break;
      case kEnd: {
        uint64_t end_flags = fields.Vint();
        out->kind = BlockKind::kEnd;
        out->not_last_volume = fields.ok() && (end_flags & 1);
        break;
      }
      default:
        break;
    }
    if (rc != 0) return rc;
    if (out->header_damaged) info_.notes |= type == kMain ? RAR_NOTE_MAIN_CRC : type == kFile ? 0 : RAR_NOTE_BLOCK_CRC;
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
  // `r` reads up to the header's end; the fields end at `fields_end`.
  // `extra_lost` tells whether the extra area was taken for a missing field.
  int ParseMain(VintReader& r, size_t fields_end, bool* extra_lost) {
    uint64_t af = r.Vint();
    if (!r.ok() || r.pos() > fields_end) return ERAR_BAD_DATA;
    bool has_num = af & 0x0002;
    // A volume number flagged but missing: the next vint is taken for it (the
    // extra area's first, or 0), and the extra area is lost.
    if (has_num) {
      if (r.pos() >= fields_end) {
        info_.notes |= RAR_NOTE_MAIN_FIELDS;
        *extra_lost = true;
      }
      r.Vint();
    }
    ArchiveInfo& a = info_;
    a.volume = af & 0x0001;
    a.solid = af & 0x0004;
    a.new_numbering = true;
    a.has_volume_number = has_num;
    uint32_t f = ROADF_NEWNUMBERING | (a.open_flags & ROADF_ENCHEADERS);
    if (af & 0x0001) f |= ROADF_VOLUME;
    if (af & 0x0004) f |= ROADF_SOLID;
    if (af & 0x0008) f |= ROADF_RECOVERY;
    if (af & 0x0010) f |= ROADF_LOCK;
    if ((af & 0x0001) && !has_num) f |= ROADF_FIRSTVOLUME;
    a.first_volume_known = (af & 0x0001) && !has_num;
    a.open_flags = f;
    return 0;
  }

  // Where the main header's locator record puts the quick-open block: the
  // header's start plus the record's offset, when it flags one that is not 0;
  // else 0. The first locator record counts.
  static uint64_t LocatedQuickOpen(const uint8_t* extra, size_t extra_size, uint64_t main_start) {
    VintReader x(extra, extra_size);
    while (x.left() > 0) {
      const uint64_t rec_size = x.Vint();
      if (!x.ok() || rec_size == 0 || rec_size > x.left()) return 0;
      VintReader rec(x.Bytes(rec_size), static_cast<size_t>(rec_size));
      if (rec.Vint() != 0x01) continue;
      const uint64_t flags = rec.Vint();
      if (!(flags & 0x01)) return 0;
      const uint64_t offset = rec.Vint();
      if (!rec.ok() || offset == 0 || offset > static_cast<uint64_t>(INT64_MAX) - main_start) return 0;
      return main_start + offset;
    }
    return 0;
  }

  // The fields of a main (archive flags, volume number) or end (end flags)
  // header with no unknown flag, filling the fields area exactly.
  static bool SmallBlockIsConsistent(uint64_t type, VintReader& r) {
    const uint64_t f = r.Vint();
    if (type == kMain) {
      if (f & ~uint64_t{0x1F}) return false;
      if (f & 0x0002) r.Vint();
    } else if (f & ~uint64_t{0x1}) {
      return false;
    }
    return r.ok() && r.left() == 0;
  }

  // Fills `out` from a file or service header. `consistent` receives whether
  // its fields describe a plausible member: known file flags, algorithm,
  // method and host, a non-empty name that is well-formed UTF-8 without
  // control characters (a service name the format defines), no data under a
  // directory, and an extra area of known records that fill it exactly.
  // `r` reads up to the header's end; the fields end at `fields_end`, where
  // the extra area starts. A name longer than the header is clamped there,
  // and one that reaches into the extra area makes it ignored.
  int ParseFile(VintReader& r, size_t fields_end, const uint8_t* extra, size_t extra_size,
                uint64_t type, uint64_t flags, Block* out, bool* consistent) {
    out->kind = type == kFile ? BlockKind::kFile : BlockKind::kService;
    out->split_before = flags & 0x0008;
    out->split_after = flags & 0x0010;
    out->child = flags & 0x0020;
    const uint64_t file_flags = r.Vint();
    out->unp_size = r.Vint();
    out->attr = static_cast<uint32_t>(r.Vint());
    if (file_flags & 0x0002) out->ftime = UnixToDosTime(r.U32());
    if (file_flags & 0x0004) {
      out->crc = r.U32();
      out->has_crc = true;
      out->hash_type = RAR_HASH_CRC32;
    }
    const uint64_t ci = r.Vint();
    const uint64_t host = r.Vint();
    uint64_t name_len = r.Vint();
    if (!r.ok()) return ERAR_BAD_DATA;
    if (name_len > r.left()) {
      name_len = r.left();
      out->anomalies |= RHDD_FIELDS;
    }
    const uint8_t* name = r.Bytes(name_len);
    if (r.pos() > fields_end) {
      extra_size = 0;
      out->anomalies |= RHDD_FIELDS;
    }
    out->unp_size_unknown = file_flags & 0x0008;
    if (!out->unp_size_unknown && out->unp_size > static_cast<uint64_t>(INT64_MAX)) {
      // Read as 0, as an extractor does: the member fails, the walk goes on.
      out->unp_size = 0;
      out->anomalies |= RHDD_SIZE_INVALID;
    }
    out->directory = type == kFile && (file_flags & 0x0001);
    out->host_os = host == 0 ? 2 : 3;
    const unsigned algo = ci & 0x3F;
    out->solid_flag = type == kFile && (ci & 0x0040);
    out->solid_decode = out->solid_flag;
    out->method = 0x30 + ((ci >> 7) & 7);
    const uint64_t base = uint64_t{128} * 1024;
    if (algo == 0 || (algo == 1 && (ci & 0x100000))) {
      out->unp_ver = 50;
      out->dict_size = base << ((ci >> 10) & 0xF);
    } else if (algo == 1) {
      out->unp_ver = 70;
      uint64_t d = base << ((ci >> 10) & 0x1F);
      out->dict_size = d + (d / 32) * ((ci >> 15) & 0x1F);
    } else {
      out->unp_ver = 9999;
    }
    if (out->directory) out->dict_size = 0;
    if (out->method != 0x30 && !out->directory) out->decoder_version = static_cast<int>(out->unp_ver);
    bool cut = false;
    out->name = DecodeRar5Name(name, static_cast<size_t>(name_len), &cut);
    // A name that is cut to nothing names no file; it keeps the whole field's
    // decoding so the member still has a name.
    if (out->name.empty() && cut) out->name = DecodeLegacyName(name, static_cast<size_t>(name_len));
    if (cut && type == kFile) out->anomalies |= RHDD_NAME_CUT;
    const bool name_ok = !cut && name_len > 0 && IsValidUtf8(name, static_cast<size_t>(name_len)) &&
                         !HasControl(out->name) && (type == kFile || IsServiceName(out->name));
    out->stream = type == kService && IsStreamService(out->name);
    const bool extra_ok = ParseExtra(extra, extra_size, out);
    if (out->stream && out->stream_state == StreamNameState::kNone) DecodeRar5StreamName(nullptr, 0, out);
    *consistent = name_ok && extra_ok && (file_flags & ~uint64_t{0xF}) == 0 && out->unp_ver != 9999 &&
                  ((ci >> 7) & 7) <= 5 && host <= 1 && !(out->directory && out->data_size != 0);
    return 0;
  }

  static bool IsServiceName(const std::u16string& n) {
    static const char16_t* const kNames[] = {u"CMT", u"QO", u"ACL", u"STM", u"RR"};
    for (const char16_t* k : kNames) {
      if (n == k) return true;
    }
    return false;
  }

  int Cut(int rc) {
    if (rc == ERAR_BAD_DATA) cut_short_ = true;
    return rc;
  }

  // Reads the extra records into `out`. Returns whether the area is made of
  // records of known types that fill it exactly.
  bool ParseExtra(const uint8_t* extra, size_t extra_size, Block* out) {
    bool whole = true;
    VintReader x(extra, extra_size);
    // Each record consumes at least one byte, so this ends within extra_size steps.
    while (x.left() > 0) {
      uint64_t rec_size = x.Vint();
      if (!x.ok() || rec_size == 0 || rec_size > x.left()) {
        whole = false;
        break;
      }
      const uint8_t* rec_start = x.Bytes(rec_size);
      VintReader rec(rec_start, static_cast<size_t>(rec_size));
      uint64_t rec_type = rec.Vint();
      if (!rec.ok()) {
        whole = false;
        break;
      }
      if (rec_type == 0x07 && x.left() == 1) {
        // RAR 5.21 and older wrote this record's size one too small: the one
        // byte left over is its last.
        x.Bytes(1);
        rec = VintReader(rec_start, static_cast<size_t>(rec_size) + 1);
        rec.Vint();
      }
      if (rec_type == 0 || rec_type > 7) whole = false;
      switch (rec_type) {
        case 0x01: {  // encryption
          size_t n = rec.left();
          const uint8_t* body = rec.Bytes(n);
          out->encrypted = true;
          if (body != nullptr) out->crypt.assign(body, body + n);
          break;
        }
        case 0x02: {  // hash
          uint64_t ht = rec.Vint();
          const uint8_t* digest = rec.Bytes(32);
          if (rec.ok() && ht == 0) {
            out->hash_type = RAR_HASH_BLAKE2;
            std::memcpy(out->hash, digest, 32);
          }
          break;
        }
        case 0x03: {  // high-precision times
          uint64_t tf = rec.Vint();
          if (tf & 0x0002) {
            int64_t t = (tf & 0x0001) ? static_cast<int64_t>(rec.U32()) : FileTimeToUnix(rec.U64());
            if (rec.ok()) out->ftime = UnixToDosTime(t);
          }
          break;
        }
        case 0x04: {  // file version
          rec.Vint();
          uint64_t version = rec.Vint();
          if (rec.ok() && version != 0) {
            std::string v = ";" + std::to_string(version);
            for (char c : v) out->name.push_back(static_cast<char16_t>(c));
          }
          break;
        }
        case 0x05: {  // redirection
          uint64_t rt = rec.Vint();
          rec.Vint();
          uint64_t len = rec.Vint();
          const uint8_t* target = rec.Bytes(len);
          if (rec.ok() && rt >= 1 && rt <= 5) {
            out->redir_type = static_cast<uint32_t>(rt);
            out->link_target.assign(reinterpret_cast<const char*>(target), static_cast<size_t>(len));
          }
          break;
        }
        case 0x07:  // service data
          if (out->stream) {
            size_t n = rec.left();
            DecodeRar5StreamName(rec.Bytes(n), n, out);
          }
          break;
        default:
          break;
      }
    }
    return whole;
  }

  std::vector<uint8_t> header_;
  bool plain_open_ = false;
};

}  // namespace

std::unique_ptr<BlockParser> MakeRar5Parser() { return std::make_unique<Rar5Parser>(); }

}  // namespace rarlib
