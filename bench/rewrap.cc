/*
 * Walks the blocks of a RAR 5 archive that follow its 8-byte signature, reading each block's
 * header size, type and flags through a bounded field reader, and keeps the single file header's
 * name, attributes, compression fields and packed bytes. The walk stops at the end-of-archive
 * block (type 5) and refuses encrypted headers, a second file member, flagged member shapes, or an
 * unpacked size that differs from the given content. The kept entry is then rebuilt by RarWriter,
 * with a BLAKE2sp digest of the content when asked.
 */
#include "bench/rewrap.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "rarlib/crypto/blake2sp.h"

namespace bench {
namespace {

using testsupport::Bytes;
using testsupport::RarEntry;

// A bounded reader of RAR 5 fields.
class Fields {
 public:
  Fields(const Bytes& b, size_t at, size_t end) : b_(b), at_(at), end_(end) {}
  // Seven bits per byte, low group first, ending at a byte without 0x80; bytes 0x85 0x01 give 5 +
  // (1 << 7) = 133. False when the bytes run out or after ten bytes.
  bool Vint(uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64 && at_ < end_; shift += 7) {
      const uint8_t c = b_[at_++];
      *v |= uint64_t{c & 0x7Fu} << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }
  bool Skip(uint64_t n) {
    // Compared against the bytes left rather than at_ + n, so a huge n cannot wrap around.
    if (n > end_ - at_) return false;
    at_ += n;
    return true;
  }
  size_t at() const { return at_; }

 private:
  const Bytes& b_;
  size_t at_, end_;
};

}  // namespace

bool RewrapRar5Member(const Bytes& archive, const Bytes& content, DataHash hash, Bytes* out,
                      std::string* why) {
  static const uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  if (archive.size() < 8 || !std::equal(kSignature, kSignature + 8, archive.begin())) {
    *why = "not a RAR 5 archive";
    return false;
  }
  std::optional<RarEntry> member;
  size_t at = 8;
  while (at < archive.size()) {
    // CRC32, header size, then the header: type, flags, optional sizes, fields.
    Fields f(archive, at + 4, archive.size());
    uint64_t size = 0, type = 0, flags = 0, extra = 0, data = 0;
    // Bounded by the bytes after the size field, so header_end never passes the end of the
    // archive.
    if (!f.Vint(&size) || size > archive.size() - f.at()) {
      *why = "a header runs past the end";
      return false;
    }
    const size_t header_end = f.at() + size;
    Fields h(archive, f.at(), header_end);
    // Flag 1 adds an extra-area size and flag 2 a data size; the data area must fit after the
    // header.
    if (!h.Vint(&type) || !h.Vint(&flags) || ((flags & 1) && !h.Vint(&extra)) ||
        ((flags & 2) && !h.Vint(&data)) || data > archive.size() - header_end) {
      *why = "a header does not parse";
      return false;
    }
    if (type == 5) break;  // end of archive
    if (type == 4 || (type == 2 && member)) {
      *why = type == 4 ? "encrypted headers" : "more than one file member";
      return false;
    }
    if (type == 2) {
      uint64_t file_flags = 0, unp = 0, attr = 0, ci = 0, host = 0, name_len = 0;
      // File flags 2 and 4 each add a 4-byte field that is skipped; the name must fit in the
      // header.
      if (!h.Vint(&file_flags) || !h.Vint(&unp) || !h.Vint(&attr) ||
          ((file_flags & 2) && !h.Skip(4)) || ((file_flags & 4) && !h.Skip(4)) || !h.Vint(&ci) ||
          !h.Vint(&host) || !h.Vint(&name_len) || name_len > header_end - h.at()) {
        *why = "the file header does not parse";
        return false;
      }
      if ((flags & 0x18) != 0 || (file_flags & 0x9) != 0 || unp != content.size()) {
        *why = "the member is split, a directory, of unknown size or not the content given";
        return false;
      }
      RarEntry e;
      e.name.assign(archive.begin() + static_cast<long>(h.at()),
                    archive.begin() + static_cast<long>(h.at() + name_len));
      e.data = content;
      e.packed = Bytes(archive.begin() + static_cast<long>(header_end),
                       archive.begin() + static_cast<long>(header_end + data));
      e.attr = static_cast<uint32_t>(attr);
      // Bits 0-5 are the algorithm, bit 6 solid, bits 7-9 the method and bits 10-14 the dictionary
      // code; ci 0xC80 gives method 1 and dictionary code 3.
      e.rar5_algo = static_cast<int>(ci & 0x3F);
      e.solid = (ci & 0x40) != 0;
      e.method = static_cast<int>((ci >> 7) & 7);
      e.dict_code = static_cast<unsigned>((ci >> 10) & 0x1F);
      member = std::move(e);
    }
    // The next block starts after this header and its data area.
    at = header_end + data;  // service blocks (quick open, comments) are left out
  }
  if (!member) {
    *why = "no file member";
    return false;
  }
  if (hash == DataHash::kBlake2sp) {
    // The CRC field is dropped and the 32-byte digest of the content takes its place.
    member->no_crc = true;
    member->blake2sp = Bytes(32);
    rarlib::Blake2sp digest(rarlib::Blake2spCode::kScalar);
    digest.Update(content.data(), content.size());
    digest.Final(member->blake2sp->data());
  }
  *out = testsupport::RarWriter(testsupport::RarWriter::Format::kRar5).Add(*member).Build();
  return true;
}

}  // namespace bench
