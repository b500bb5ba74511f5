/*
 * Holds the parser helpers shared by all formats and the factory that maps an archive format to
 * its parser.
 */
#include "rarlib/parser.h"

#include "rarlib/rar.h"

namespace rarlib {

std::unique_ptr<BlockParser> MakeRar4Parser();
std::unique_ptr<BlockParser> MakeRar5Parser();
std::unique_ptr<BlockParser> MakeRar14Parser();

int ReadExact(RandomAccess& file, uint64_t pos, uint8_t* buf, size_t n) {
  int64_t got = file.ReadAt(pos, buf, n);
  if (got < 0) return ERAR_EREAD;
  // A short read is ERAR_BAD_DATA rather than a read error: the file ends before the bytes that
  // the fields promise.
  return static_cast<size_t>(got) == n ? 0 : ERAR_BAD_DATA;
}

bool BlockParser::HeadersFollow(RandomAccess& file, uint64_t pos) {
  if (peeking_) return false;
  // ReadBlock may change info_ and cut_short_, so both are saved and restored; peeking_ also stops
  // a nested ReadBlock from looking ahead again.
  const ArchiveInfo saved = info_;
  const bool cut = cut_short_;
  peeking_ = true;
  Block b;
  const int rc = ReadBlock(file, pos, &b);
  peeking_ = false;
  info_ = saved;
  cut_short_ = cut;
  return rc == 0 && (b.kind == BlockKind::kFile || b.kind == BlockKind::kService ||
                     b.kind == BlockKind::kEnd);
}

// Any character below U+0020 or equal to U+007F counts; an empty name returns false.
bool HasControl(const std::u16string& name) {
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::unique_ptr<BlockParser> MakeParser(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::kRar4:
      return MakeRar4Parser();
    case ArchiveFormat::kRar5:
      return MakeRar5Parser();
    case ArchiveFormat::kRar14:
      return MakeRar14Parser();
    default:
      return nullptr;
  }
}

}  // namespace rarlib
