/*
 * Builds RAR 4 and RAR 5 archives in memory for tests, encrypts fixtures with OpenSSL and writes
 * results into a scratch directory. Build and BuildVolumes cut each entry's packed bytes into
 * pieces, and Assemble lays out one volume: signature, main header, members with their service
 * blocks, an optional quick-open block, trailers and the end block. Every header is shaped by
 * FileHeader, MainHeader or EndHeader, then framed and checksummed by Wrap4 or Wrap5. Assemble
 * records header offsets and sizes in mutable members while it writes, and QuickOpenData reads
 * them afterwards, so members must be written before the quick-open block. EncryptEntry and
 * EncryptHeaders only set entry fields and the header cipher that a later build reads.
 */
#include "tests/support/rar_writer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "rarlib/fuzzing.h"
#include "tests/support/corpus.h"

namespace testsupport {

// Little-endian: the low byte goes first, and bits above 16 are dropped.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Seven bits a byte, low group first, with the top bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02: the low seven bits (0x2C) with the continuation bit, then 300 >>
// 7 = 2.
void PutVint(Bytes* b, uint64_t v) {
  while (v >= 0x80) {
    b->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  b->push_back(static_cast<uint8_t>(v));
}

namespace {

constexpr uint32_t kDosTime = 0x5A6B1234;  // a valid DOS date and time
constexpr uint32_t kUnixTime = 1600000000;

// Plain zlib CRC32 of the whole buffer, starting from 0.
uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

void Append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }
void Append(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }

// The RAR 4 encoded Unicode name field: an ASCII stand-in, NUL, then every
// UTF-16 unit as a two-byte literal.
Bytes Rar4UnicodeName(const std::string& name) {
  std::u16string units = Utf8ToUtf16(name);
  Bytes field;
  for (char16_t c : units) field.push_back(c < 0x80 ? static_cast<uint8_t>(c == '/' ? '\\' : c) : '_');
  field.push_back(0);
  field.push_back(0);  // high byte for op 1, unused
  // Units go in groups of at most four, and each group is led by a flags byte.
  for (size_t i = 0; i < units.size(); i += 4) {
    size_t ops = units.size() - i < 4 ? units.size() - i : 4;
    uint8_t flags = 0;
    // Two bits per unit, highest pair first, each set to 2 (a two-byte literal). A full group
    // gives 0xAA, and a last group of one unit gives 0x80.
    for (size_t k = 0; k < ops; ++k) flags |= static_cast<uint8_t>(2 << (6 - 2 * k));
    field.push_back(flags);
    for (size_t k = 0; k < ops; ++k) {
      char16_t c = units[i + k] == u'/' ? u'\\' : units[i + k];
      Put16(&field, c);
    }
  }
  return field;
}

}  // namespace

// A slice of one entry's packed bytes placed in one volume. `before` and `after` say that the
// entry continues from an earlier volume or into a later one.
struct RarWriter::Piece {
  size_t entry;
  uint64_t offset;
  uint64_t size;
  bool before;
  bool after;
};

RarWriter& RarWriter::AddFile(const std::string& name, const std::string& content) {
  RarEntry e;
  e.name = name;
  e.data.assign(content.begin(), content.end());
  return Add(std::move(e));
}

RarWriter& RarWriter::AddDir(const std::string& name) {
  RarEntry e;
  e.name = name;
  e.directory = true;
  e.attr = 0x10;
  return Add(std::move(e));
}

RarWriter& RarWriter::AddStream(const std::string& stream, const std::string& content) {
  RarEntry e;
  e.stream = stream;
  e.data.assign(content.begin(), content.end());
  return Add(std::move(e));
}

// Bytes stored in the data area: an explicit `packed` wins. A link keeps its target as data in RAR
// 4, while RAR 5 stores nothing there because the target goes into an extra record.
static Bytes PackedOf(const RarEntry& e, bool rar5) {
  if (e.packed) return *e.packed;
  if (!e.link_target.empty()) return rar5 ? Bytes() : Bytes(e.link_target.begin(), e.link_target.end());
  return e.data;
}

// Layout: a 2-byte CRC, the type, 16-bit flags, a 16-bit size, then the body. The size counts the
// 7 fixed bytes, so the 6-byte main header body gives 13.
Bytes RarWriter::Wrap4(uint8_t type, uint16_t flags, const Bytes& body, bool bad_crc) const {
  Bytes h;
  Put16(&h, 0);
  h.push_back(type);
  Put16(&h, flags);
  Put16(&h, static_cast<uint32_t>(7 + body.size()));
  Append(&h, body);
  // The CRC covers everything after the CRC field and is cut to its low 16 bits. `bad_crc` flips
  // bits so that the stored value never matches.
  uint16_t crc = static_cast<uint16_t>(crc32(0, h.data() + 2, static_cast<uInt>(h.size() - 2)));
  if (bad_crc) crc ^= 0x5555;
  h[0] = static_cast<uint8_t>(crc);
  h[1] = static_cast<uint8_t>(crc >> 8);
  return h;
}

// Callers never set the extra-area or data-area flags themselves: both are forced here from
// whether `extra` is empty and whether `data_size` is zero.
Bytes RarWriter::Wrap5(uint64_t type, uint64_t flags, const Bytes& fields, const Bytes& extra,
                       uint64_t data_size, bool bad_crc) const {
  Bytes body;
  PutVint(&body, type);
  if (!extra.empty()) flags |= 0x0001;
  if (data_size > 0) flags |= 0x0002;
  PutVint(&body, flags);
  if (!extra.empty()) PutVint(&body, extra.size());
  // Tests the flag and not `data_size`, so a caller that sets 0x0002 with zero data gets an
  // explicit data size of 0.
  if (flags & 0x0002) PutVint(&body, data_size);
  Append(&body, fields);
  Append(&body, extra);
  Bytes sized;
  // The size vint counts the body only. The CRC32 covers that size field plus the body and is
  // written in front.
  PutVint(&sized, body.size());
  Append(&sized, body);
  uint32_t crc = Crc(sized);
  if (bad_crc) crc ^= 0x55555555;
  Bytes h;
  Put32(&h, crc);
  Append(&h, sized);
  return h;
}

Bytes RarWriter::MainHeader(size_t volume, size_t volumes, uint64_t quick_open_offset) const {
  // The volume-related flags are set only when there is more than one volume, so a single archive
  // never carries them.
  const bool vol = volumes > 1;
  if (format_ == Format::kRar4) {
    uint16_t flags = 0;
    if (vol) flags |= 0x0001;
    if (locked_) flags |= 0x0004;
    if (solid_) flags |= 0x0008;
    if (vol && !old_numbering_) flags |= 0x0010;
    if (auth_) flags |= 0x0020;
    if (recovery_) flags |= 0x0040;
    if (header_cipher_) flags |= 0x0080;
    if (vol && volume == 0) flags |= 0x0100;
    return Wrap4(0x73, flags, Bytes(6, 0), false);
  }
  uint64_t af = 0;
  if (vol) af |= 0x0001;
  if (vol && volume > 0) af |= 0x0002;
  if (solid_) af |= 0x0004;
  if (recovery_) af |= 0x0008;
  if (locked_) af |= 0x0010;
  Bytes fields;
  PutVint(&fields, af);
  // Only volumes after the first store their number.
  if (vol && volume > 0) PutVint(&fields, volume);
  Bytes extra;
  if (quick_open_ && volume == 0) {
    // Locator record: quick-open offset present, the offset in a fixed 5-byte
    // vint so that the header keeps its length once the offset is known.
    Bytes rec{0x01, 0x01};
    // Each of the first four bytes carries 7 bits with the continuation bit set, and the fifth
    // carries bit 28 upward. Offset 0 gives 80 80 80 80 00, the same length as the final value, so
    // Assemble can overwrite the header in place.
    for (int i = 0; i < 4; ++i) rec.push_back(static_cast<uint8_t>(((quick_open_offset >> (7 * i)) & 0x7F) | 0x80));
    rec.push_back(static_cast<uint8_t>(quick_open_offset >> 28));
    PutVint(&extra, rec.size());
    Append(&extra, rec);
  }
  return Wrap5(1, 0, fields, extra, 0, false);
}

// Builds the header of an unsplit entry with its own CRC (the override, else the CRC of `data`, or
// of no bytes for a link). Quick-open records built from `as` use it.
Bytes RarWriter::EntryHeader(const RarEntry& e) const {
  const bool rar5 = format_ == Format::kRar5;
  Bytes packed = PackedOf(e, rar5);
  const uint32_t crc = e.crc ? *e.crc : Crc(e.link_target.empty() ? e.data : Bytes());
  return FileHeader(e, packed, packed.size(), false, false, crc, e.stream.has_value(), !e.orphan);
}

Bytes RarWriter::QuickOpenData(uint64_t block_start, const Bytes& archive) const {
  std::vector<RarQuickOpenRecord> records = quick_open_->records;
  if (records.empty()) {
    // With no records given, there is one per header recorded in this build, in order. This relies
    // on Assemble having filled header_offsets_ first.
    for (size_t i = 0; i < header_offsets_.size(); ++i) records.push_back(RarQuickOpenRecord{i, {}, {}, {}, false, false});
  }
  Bytes all;
  for (const RarQuickOpenRecord& r : records) {
    // `at` only moves the position: the copy length still comes from the size of entry `r.entry`'s
    // header.
    const uint64_t pos = r.at ? *r.at : header_offsets_.at(r.entry);
    Bytes header;
    if (r.header) {
      header = *r.header;
    } else if (r.as) {
      header = EntryHeader(*r.as);
    } else {
      header.assign(archive.begin() + static_cast<long>(pos),
                    archive.begin() + static_cast<long>(pos + header_sizes_.at(r.entry)));
    }
    Bytes body;
    PutVint(&body, 0);
    // Record body: a zero flags vint, the distance back from the block start to the header, the
    // header length, then the header.
    PutVint(&body, block_start - pos);
    PutVint(&body, header.size());
    Append(&body, header);
    Bytes sized;
    // `zero_size` writes 0 as the size while still appending the real body, so the framing cannot
    // be followed.
    PutVint(&sized, r.zero_size ? 0 : body.size());
    Append(&sized, body);
    Put32(&all, Crc(sized) ^ (r.bad_crc ? 0x55555555u : 0u));
    Append(&all, sized);
  }
  Append(&all, quick_open_->tail);
  return all;
}

Bytes RarWriter::EndHeader(bool last) const {
  // The low flag bit, or the RAR 5 field value 1, marks that more volumes follow.
  if (format_ == Format::kRar4) return Wrap4(0x7B, static_cast<uint16_t>(0x4000 | (last ? 0 : 1)), {}, false);
  Bytes fields;
  PutVint(&fields, last ? 0 : 1);
  return Wrap5(5, 0, fields, {}, 0, false);
}

Bytes RarWriter::FileHeader(const RarEntry& e, const Bytes& packed, uint64_t part_size, bool before,
                            bool after, uint32_t part_crc, bool service, bool child) const {
  // Uses the override if set, otherwise the link target length for links, otherwise the data
  // length.
  uint64_t unp = e.unp_size ? *e.unp_size
                 : (!e.link_target.empty() ? e.link_target.size() : e.data.size());
  if (e.unknown_size && format_ == Format::kRar4) unp = UINT64_MAX;
  if (format_ == Format::kRar4) {
    uint16_t flags = 0x8000;
    if (before) flags |= 0x0001;
    if (after) flags |= 0x0002;
    if (e.encrypted) flags |= 0x0004;
    if ((service && child) || (!service && e.solid)) flags |= 0x0010;
    // A directory sets all three dictionary bits, and dict_code is ignored.
    if (e.directory) flags |= 0x00E0;
    else flags |= static_cast<uint16_t>((e.dict_code & 7) << 5);
    if (e.large) flags |= 0x0100;
    Bytes name;
    Bytes sub_data;
    // A stream is written as an "STM" service whose sub-data holds the stream name as UTF-16LE,
    // unless `raw_stream` gives the bytes exactly.
    if (e.stream) {
      name = Bytes{'S', 'T', 'M'};
      if (e.raw_stream) {
        sub_data = *e.raw_stream;
      } else {
        for (char16_t c : Utf8ToUtf16(*e.stream)) Put16(&sub_data, c);
      }
    } else if (e.raw_name) {
      name = *e.raw_name;
    } else if (e.rar4_unicode) {
      name = Rar4UnicodeName(e.name);
      flags |= 0x0200;
    } else {
      for (char c : e.name) name.push_back(static_cast<uint8_t>(c == '/' ? '\\' : c));
    }
    // The salt goes in only when `crypt` is exactly 8 bytes; other encrypted entries carry no
    // salt.
    if (e.encrypted && e.crypt.size() == 8) flags |= 0x0400;
    Bytes body;
    // Sizes are cut to 32 bits here, and with `large` the high halves follow the attributes.
    Put32(&body, static_cast<uint32_t>(part_size));
    Put32(&body, static_cast<uint32_t>(unp));
    const bool unix_host = e.unix_host || !e.link_target.empty();
    body.push_back(unix_host ? 3 : 0);
    Put32(&body, part_crc);
    Put32(&body, kDosTime);
    body.push_back(static_cast<uint8_t>(e.directory ? 20 : e.unp_ver));
    body.push_back(static_cast<uint8_t>(0x30 + e.method));
    Put16(&body, static_cast<uint32_t>(name.size()));
    uint32_t attr = e.attr;
    // Links and Unix-host entries get fixed attributes, and `attr` is used only for other entries.
    if (!e.link_target.empty()) attr = 0xA1FF;
    else if (unix_host) attr = e.directory ? 0x41ED : 0x81A4;
    Put32(&body, attr);
    if (e.large) {
      Put32(&body, static_cast<uint32_t>(part_size >> 32));
      Put32(&body, static_cast<uint32_t>(unp >> 32));
    }
    Append(&body, name);
    Append(&body, sub_data);
    if (flags & 0x0400) Append(&body, e.crypt);
    return Wrap4(service ? 0x7A : 0x74, flags, body, e.bad_header_crc);
  }
  uint64_t flags = 0;
  if (before) flags |= 0x0008;
  if (after) flags |= 0x0010;
  if (service && child) flags |= 0x0020;
  Bytes fields;
  uint64_t file_flags = 0x0002;
  if (e.directory) file_flags |= 0x0001;
  if (!e.no_crc && !e.directory) file_flags |= 0x0004;
  if (e.unknown_size) file_flags |= 0x0008;
  PutVint(&fields, file_flags);
  PutVint(&fields, e.directory ? 0 : unp);
  PutVint(&fields, e.directory ? (e.unix_host ? 0x41ED : 0x10) : (e.unix_host ? 0x81A4 : e.attr));
  Put32(&fields, kUnixTime);
  if (file_flags & 0x0004) Put32(&fields, part_crc);
  // For example, method 3, algorithm 0 and dict_code 2 give (3 << 7) | (2 << 10) = 2432, and a
  // solid member adds 0x40.
  uint64_t ci = (static_cast<uint64_t>(e.method) << 7) | static_cast<uint64_t>(e.rar5_algo & 0x3F);
  ci |= static_cast<uint64_t>(e.dict_code & 0x1F) << 10;
  if (e.solid && !service) ci |= 0x0040;
  PutVint(&fields, ci);
  PutVint(&fields, e.unix_host || !e.link_target.empty() ? 1 : 0);
  // Unlike RAR 4, the name bytes are kept as given, with '/' separators unchanged.
  Bytes name = e.stream ? Bytes{'S', 'T', 'M'}
                        : e.raw_name ? *e.raw_name : Bytes(e.name.begin(), e.name.end());
  PutVint(&fields, name.size());
  Append(&fields, name);
  Bytes extra;
  // Each extra record is its size vint followed by the record, whose first vint is its type.
  if (e.encrypted) {
    Bytes rec;
    PutVint(&rec, 1);
    Append(&rec, e.crypt);
    PutVint(&extra, rec.size());
    Append(&extra, rec);
  }
  if (e.blake2sp) {
    Bytes rec;
    PutVint(&rec, 2);  // hash record
    PutVint(&rec, 0);  // BLAKE2sp
    Append(&rec, *e.blake2sp);
    PutVint(&extra, rec.size());
    Append(&extra, rec);
  }
  if (!e.link_target.empty()) {
    Bytes rec;
    PutVint(&rec, 5);
    PutVint(&rec, static_cast<uint64_t>(e.redir_type));
    PutVint(&rec, 0);
    PutVint(&rec, e.link_target.size());
    Append(&rec, e.link_target);
    PutVint(&extra, rec.size());
    Append(&extra, rec);
  }
  if (e.stream) {
    Bytes rec;
    PutVint(&rec, 7);
    if (e.raw_stream) {
      Append(&rec, *e.raw_stream);
    } else {
      Append(&rec, *e.stream);
    }
    // `stream_short_record` writes a size one byte smaller than the record that follows.
    PutVint(&extra, rec.size() - (e.stream_short_record ? 1 : 0));
    Append(&extra, rec);
  }
  // Files always carry a data area field, even an empty one; a directory only
  // when it is given data (a damaged one).
  if (!e.directory || !packed.empty()) flags |= 0x0002;
  return Wrap5(service ? 3 : 2, flags, fields, extra, part_size, e.bad_header_crc);
}

Bytes RarWriter::Assemble(const std::vector<Piece>& pieces, size_t volume, size_t volumes) const {
  const bool rar5 = format_ == Format::kRar5;
  Bytes out;
  // The SFX prefix goes in front of the first volume only.
  if (volume == 0) Append(&out, sfx_);
  if (rar5) {
    Append(&out, Bytes{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00});
  } else {
    Append(&out, Bytes{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00});
  }
  auto emit = [&](const Bytes& header) {
    if (header_cipher_) {
      Append(&out, header_cipher_(header));
    } else {
      Append(&out, header);
    }
  };
  // In RAR 5 the encryption header stays plain and comes before the main header, which is then
  // encrypted. In RAR 4 the main header is always written plain.
  if (rar5 && header_cipher_) Append(&out, Wrap5(4, 0, rar5_crypt_header_, {}, 0, false));
  const size_t main_at = out.size();
  Bytes main = MainHeader(volume, volumes);
  if (rar5) {
    emit(main);
  } else {
    Append(&out, main);
  }
  // A service is written through a throwaway entry carrying the stored data and its CRC. The data
  // itself is appended unencrypted, even when headers are encrypted.
  auto emit_service = [&](const RarService& s) {
    RarEntry e;
    e.name = s.name;
    e.data = s.data;
    e.unp_ver = 29;
    emit(FileHeader(e, s.data, s.data.size(), false, false, Crc(s.data), true, s.child));
    Append(&out, s.data);
  };
  if (volume == 0 && comment_) emit_service(RarService{"CMT", Bytes(comment_->begin(), comment_->end()), false});
  for (const Piece& p : pieces) {
    const RarEntry& e = entries_[p.entry];
    Bytes packed = PackedOf(e, rar5);
    Bytes part(packed.begin() + static_cast<long>(p.offset),
               packed.begin() + static_cast<long>(p.offset + p.size));
    // A piece that continues into a later volume carries the CRC of its own part. The last or only
    // piece carries the whole-entry CRC, which for RAR 5 links is the CRC of no bytes.
    uint32_t crc = p.after ? Crc(part) : (e.crc ? *e.crc : Crc(e.link_target.empty() ? e.data : Bytes()));
    // RAR 4 links store the target as data, so their whole-entry CRC is taken over those packed
    // bytes.
    if (!rar5 && !e.link_target.empty() && !p.after) crc = e.crc ? *e.crc : Crc(packed);
    const size_t header_at = out.size();
    emit(FileHeader(e, packed, p.size, p.before, p.after, crc, e.stream.has_value(), !e.orphan));
    if (volume == 0) {
      // Measured after `emit`, so with an encrypted header the offset and size are those of the
      // stored form.
      header_offsets_.push_back(header_at);
      header_sizes_.push_back(out.size() - header_at);
    }
    Append(&out, part);
    // A member's services follow only its last piece.
    if (!p.after) {
      for (const auto& s : e.services) emit_service(s);
    }
  }
  // The quick-open block is written only for a single unencrypted RAR 5 volume, after all members,
  // so that every header offset is known by then.
  if (quick_open_ && rar5 && !header_cipher_ && volume == 0 && volumes == 1) {
    const uint64_t at = out.size();
    quick_open_offset_ = at;
    RarService qo{"QO", QuickOpenData(at, out), false};
    RarEntry e;
    e.name = "QO";
    e.data = qo.data;
    e.unp_size = quick_open_->unp_size;
    emit(FileHeader(e, qo.data, qo.data.size(), false, false, Crc(qo.data), true, false));
    Append(&out, qo.data);
    // The locator holds the distance from the main header to the block, and the rewritten header
    // has the same length as the one it replaces.
    const Bytes located = MainHeader(volume, volumes, at - main_at);
    std::copy(located.begin(), located.end(), out.begin() + static_cast<long>(main_at));
  }
  if (volume + 1 == volumes) {
    for (const auto& s : trailers_) emit_service(s);
  }
  if (!no_end_) emit(EndHeader(volume + 1 == volumes));
  return out;
}

// Resets the state recorded by a previous build, then gives each entry one piece with all of its
// packed bytes.
Bytes RarWriter::Build() const {
  quick_open_offset_ = 0;
  header_offsets_.clear();
  header_sizes_.clear();
  std::vector<Piece> pieces;
  for (size_t i = 0; i < entries_.size(); ++i) {
    pieces.push_back(Piece{i, 0, PackedOf(entries_[i], format_ == Format::kRar5).size(), false, false});
  }
  return Assemble(pieces, 0, 1);
}

std::vector<Bytes> RarWriter::BuildVolumes(size_t volume_data) const {
  header_offsets_.clear();
  header_sizes_.clear();
  // A limit of 0 is treated as 1, so the loop below always makes progress.
  if (volume_data == 0) volume_data = 1;
  std::vector<std::vector<Piece>> vols(1);
  size_t room = volume_data;
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint64_t size = PackedOf(entries_[i], format_ == Format::kRar5).size();
    uint64_t off = 0;
    // Empty entries go into the current volume without using any room.
    if (size == 0) {
      vols.back().push_back(Piece{i, 0, 0, false, false});
      continue;
    }
    // Fills volumes greedily. With a limit of 4 and sizes 6 and 3: volume 0 gets 0..4 of entry 0;
    // volume 1 gets 4..6 of entry 0 and 0..2 of entry 1; volume 2 gets the last byte of entry 1.
    while (off < size) {
      if (room == 0) {
        vols.emplace_back();
        room = volume_data;
      }
      uint64_t take = size - off < room ? size - off : room;
      vols.back().push_back(Piece{i, off, take, off > 0, off + take < size});
      off += take;
      room -= take;
    }
  }
  std::vector<Bytes> out;
  for (size_t v = 0; v < vols.size(); ++v) out.push_back(Assemble(vols[v], v, vols.size()));
  return out;
}

namespace {

struct Rar3Fixture {
  uint8_t key[16], iv[16];
};

// 2^18 SHA-1 rounds over the UTF-16LE password, the salt and a counter (as few
// as the engine runs in a fuzzing build, so fixtures open there too).
Rar3Fixture Rar3Kdf(const std::string& password, const Bytes& salt) {
  std::u16string units = Utf8ToUtf16(password);
  Bytes hashInput;
  for (char16_t c : units) Put16(&hashInput, c);
  Append(&hashInput, salt);
  Rar3Fixture out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* tmp = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  uint8_t d[20];
  unsigned n = 0;
  const uint32_t rounds = rarlib::fuzzing::Rar3KdfRounds();
  for (uint32_t i = 0; i < rounds; ++i) {
    const uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i >> 16)};
    EVP_DigestUpdate(ctx, hashInput.data(), hashInput.size());
    EVP_DigestUpdate(ctx, counter, 3);
    // After every rounds/16 iterations, the last byte of the running digest so far becomes the
    // next IV byte, which gives 16 in all.
    if (i % (rounds / 16) == 0) {
      EVP_MD_CTX_copy_ex(tmp, ctx);
      EVP_DigestFinal_ex(tmp, d, &n);
      out.iv[i / (rounds / 16)] = d[19];
    }
  }
  EVP_DigestFinal_ex(ctx, d, &n);
  // Reverses each group of four digest bytes: key[0] = d[3], key[3] = d[0], key[4] = d[7].
  for (int i = 0; i < 16; ++i) out.key[i] = d[(i & ~3) + 3 - (i & 3)];
  EVP_MD_CTX_free(tmp);
  EVP_MD_CTX_free(ctx);
  return out;
}

struct Rar5Fixture {
  uint8_t key[32], hash_key[32];
  Bytes check;  // 12 bytes: check value and its checksum
};

// PBKDF2-HMAC-SHA256 outputs after n, n + 16 and n + 32 iterations.
Rar5Fixture Rar5Kdf(const RarPassword& p) {
  Rar5Fixture out{};
  // The engine's fuzzing helper decides the iteration count.
  const int n = 1 << rarlib::fuzzing::Rar5KdfLog2(static_cast<unsigned>(p.log2_count));
  uint8_t v[32];
  // Each call runs PBKDF2 from the start, so the three outputs are independent runs with different
  // counts.
  auto run = [&](int iterations, uint8_t* dst) {
    PKCS5_PBKDF2_HMAC(p.password.data(), static_cast<int>(p.password.size()), p.salt.data(),
                      static_cast<int>(p.salt.size()), iterations, EVP_sha256(), 32, dst);
  };
  run(n, out.key);
  run(n + 16, out.hash_key);
  run(n + 32, v);
  uint8_t check[8] = {};
  // Folds 32 bytes into 8 by XOR (byte i goes to i % 8), then appends the first 4 bytes of their
  // SHA-256 digest.
  for (int i = 0; i < 32; ++i) check[i % 8] ^= v[i];
  uint8_t sum[32];
  unsigned len = 0;
  EVP_Digest(check, 8, sum, &len, EVP_sha256(), nullptr);
  out.check.assign(check, check + 8);
  out.check.insert(out.check.end(), sum, sum + 4);
  return out;
}

Bytes AesCbcEncrypt(const uint8_t* key, int key_len, const uint8_t* iv, Bytes data) {
  // Zero-pads to whole 16-byte blocks, for example 20 bytes to 32. Padding is off, so the
  // ciphertext is exactly as long as the padded input, and empty input stays empty.
  data.resize((data.size() + 15) / 16 * 16, 0);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, key_len == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(c, 0);
  int out = 0;
  if (!data.empty()) EVP_EncryptUpdate(c, data.data(), &out, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(c);
  return data;
}

// The RAR 5 encryption parameters up to the check value: version, flags,
// count, salt.
Bytes Rar5CryptFields(const RarPassword& p, uint64_t flags) {
  Bytes b;
  PutVint(&b, 0);
  PutVint(&b, flags);
  b.push_back(static_cast<uint8_t>(p.log2_count));
  Append(&b, p.salt);
  return b;
}

}  // namespace

void EncryptEntry(RarEntry* e, RarWriter::Format format, const RarPassword& p) {
  e->encrypted = true;
  if (format == RarWriter::Format::kRar4) {
    Rar3Fixture k = Rar3Kdf(p.password, p.salt);
    e->crypt = p.salt;
    // Uses AES-128 with the derived key and IV; the salt becomes `crypt`, which FileHeader writes
    // only when it is 8 bytes long.
    e->packed = AesCbcEncrypt(k.key, 16, k.iv, e->data);
    return;
  }
  Rar5Fixture k = Rar5Kdf(p);
  uint8_t iv[16];
  // The IV is derived from the salt and the name length, so it is the same on every run. The salt
  // must have at least 16 bytes.
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(p.salt[i] ^ 0xA5 ^ e->name.size());
  e->crypt = Rar5CryptFields(p, (p.check ? 0x01 : 0) | (p.mac ? 0x02 : 0));
  e->crypt.insert(e->crypt.end(), iv, iv + 16);
  if (p.check) Append(&e->crypt, k.check);
  e->packed = AesCbcEncrypt(k.key, 32, iv, e->data);
  // With `mac`, the stored CRC becomes an HMAC-SHA256 of the little-endian CRC under hash_key,
  // folded to 32 bits by XOR, with byte i going to byte position i % 4.
  if (p.mac) {
    uint32_t crc = e->crc ? *e->crc : Crc(e->data);
    const uint8_t raw[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    uint8_t m[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), k.hash_key, 32, raw, 4, m, &len);
    uint32_t mac = 0;
    for (int i = 0; i < 32; ++i) mac ^= static_cast<uint32_t>(m[i]) << (8 * (i % 4));
    e->crc = mac;
  }
}

void EncryptHeaders(RarWriter* w, RarWriter::Format format, const RarPassword& p) {
  if (format == RarWriter::Format::kRar4) {
    Rar3Fixture k = Rar3Kdf(p.password, p.salt);
    Bytes salt = p.salt;
    // Every RAR 4 header is stored as the salt followed by the header encrypted with the same key
    // and IV.
    w->HeaderCipher([k, salt](const Bytes& h) {
      Bytes out = salt;
      Append(&out, AesCbcEncrypt(k.key, 16, k.iv, h));
      return out;
    });
    return;
  }
  Rar5Fixture k = Rar5Kdf(p);
  Bytes fields = Rar5CryptFields(p, p.check ? 0x01 : 0);
  if (p.check) Append(&fields, k.check);
  // The counter is shared by every copy of the cipher and advances 16 times per header, so each
  // header gets a different IV. A later build of the same writer continues the count.
  auto counter = std::make_shared<uint8_t>(0);
  w->HeaderCipher(
      [k, counter](const Bytes& h) {
        uint8_t iv[16];
        for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i * 17 + ++*counter);
        Bytes out(iv, iv + 16);
        Append(&out, AesCbcEncrypt(k.key, 32, iv, h));
        return out;
      },
      fields);
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/arcunpack_test_XXXXXX";
  const char* made = mkdtemp(tmpl);
  // If mkdtemp fails, this falls back to /tmp itself, and the destructor then removes nothing.
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  if (path_ != "/tmp") {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string ScratchDir::Write(const std::string& name, const Bytes& bytes) const {
  std::string p = path_ + "/" + name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string ScratchDir::WriteVolumes(const std::string& stem, const std::vector<Bytes>& volumes,
                                     bool old_naming) const {
  std::string first;
  for (size_t i = 0; i < volumes.size(); ++i) {
    std::string name;
    if (old_naming) {
      // Old naming: the first volume is .rar, then .r00, .r01 and so on. For example, i = 11 gives
      // ".r10", with the zero dropped once the number has two digits.
      name = stem + (i == 0 ? ".rar" : ".r" + std::string(i - 1 < 10 ? "0" : "") + std::to_string(i - 1));
    } else {
      // New naming counts from part1, without zero padding.
      name = stem + ".part" + std::to_string(i + 1) + ".rar";
    }
    std::string p = Write(name, volumes[i]);
    if (i == 0) first = p;
  }
  return first;
}

}  // namespace testsupport
