// Block parsers: archive bytes -> Block records, one block at a time.
//
// A parser serves one archive (all volumes of a set) and remembers what the
// main headers said in `info()`. ReadBlock never allocates by an unchecked
// field: every size is bounded before use, and a block's `next` is always
// beyond its `start`.
#ifndef RARLIB_PARSER_H_
#define RARLIB_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rarlib/block.h"
#include "rarlib/byte_order.h"
#include "rarlib/file_io.h"
#include "rarlib/signature.h"

namespace rarlib {

// Turns encrypted header bytes into plaintext. Supplied by the encryption layer
// once a password is known; `prefix` is the salt (RAR 4, 8 bytes) or IV (RAR 5,
// 16 bytes) stored in front of each encrypted header.
class HeaderDecryptor {
 public:
  virtual ~HeaderDecryptor() = default;
  // Decrypts `n` bytes (a multiple of 16) in place as one fresh CBC stream.
  // Returns 0, ERAR_BAD_PASSWORD when the key cannot be made or the password
  // is refused, or ERAR_BAD_DATA when the archive asks for more key-derivation
  // work than the handle allows.
  virtual int Decrypt(const uint8_t* prefix, size_t prefix_size, uint8_t* data,
                      size_t n) = 0;
};

class BlockParser {
 public:
  virtual ~BlockParser() = default;

  // Reads the signature and what must follow it (the main header; the RAR 5
  // encryption header) of a volume whose signature is at `sig_offset`. Sets
  // `*first_block` to the position of the first block to walk. Returns 0 or an
  // ERAR_* code.
  virtual int OpenVolume(RandomAccess& file, uint64_t sig_offset, uint64_t* first_block) = 0;

  // Reads the block at `pos`. Returns 0, ERAR_END_ARCHIVE when `pos` is at the
  // end of the file, ERAR_BAD_DATA for a broken or truncated block,
  // ERAR_EREAD, ERAR_MISSING_PASSWORD when headers are encrypted and no
  // decryptor is set, ERAR_BAD_PASSWORD when a decrypted header fails its check,
  // or the decryptor's own failure code.
  //
  // A plain (unencrypted) file, service, main or end header that fails its CRC
  // is still read when its fields are consistent: known flags, type, method,
  // version and host, a well-formed name (a known service name for services),
  // fields that fill the header as their flags say, and a data area within the
  // file. The block is marked `header_damaged`; a main, end or service header
  // also sets its RAR_NOTE_* in info().notes. A header that fails its CRC after
  // decryption is always ERAR_BAD_PASSWORD.
  virtual int ReadBlock(RandomAccess& file, uint64_t pos, Block* out) = 0;

  // True when the last ReadBlock failed because the file ends inside the
  // block's header, or (RAR 4) read a member header that the file cuts, with
  // the missing bytes as zero (marked RHDD_HEADER_CUT).
  bool cut_short() const { return cut_short_; }

  // What the main headers said, owned by the parser: the reference (which the
  // header decryptor keeps) is valid for the parser's life.
  ArchiveInfo& info() { return info_; }
  // Borrowed: `d` must outlive its use by ReadBlock; null removes it.
  void set_decryptor(HeaderDecryptor* d) { decryptor_ = d; }
  // RAR 5: read each plain header as an extractor does, in two reads, its lead
  // (CRC and size field, 7 bytes) and then the rest, so that a source serving
  // whole reads from elsewhere (quick_open.h) serves the same reads. Off: one
  // larger first read.
  void set_split_reads(bool v) { split_reads_ = v; }

 protected:
  // True when a file, service or end header can be read at `pos`: a
  // directory's data area that holds one is walked as headers. Leaves the
  // parser's state as it was.
  bool HeadersFollow(RandomAccess& file, uint64_t pos);

  ArchiveInfo info_;
  HeaderDecryptor* decryptor_ = nullptr;
  bool cut_short_ = false;
  bool peeking_ = false;  // inside HeadersFollow: no further look-ahead
  bool split_reads_ = false;
};

// The parser for `format`, or null when the format has none.
std::unique_ptr<BlockParser> MakeParser(ArchiveFormat format);

// The ROADF_* flags a RAR 4 main header's flags stand for. A RAR 1.4 main
// header's flags byte means the same in its low four bits.
uint32_t Rar4OpenFlags(uint16_t main_flags);

// True when `name` holds a control character (below U+0020, or U+007F): no
// member name a writer produces does.
bool HasControl(const std::u16string& name);

// Reads exactly `n` bytes at `pos`: 0, ERAR_EREAD, or ERAR_BAD_DATA when the
// file ends first.
int ReadExact(RandomAccess& file, uint64_t pos, uint8_t* buf, size_t n);

}  // namespace rarlib

#endif  // RARLIB_PARSER_H_
