// Block parsers and name decoding on hand-made bytes: malformed and hostile
// headers are refused with ERAR_BAD_DATA, never trusted.
#include <gtest/gtest.h>
#include <zlib.h>

#include "rarlib/parser.h"
#include "rarlib/rar.h"
#include "rarlib/text.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Put16;
using testsupport::Put32;

const Bytes kRar4Sig = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const Bytes kRar5Sig = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// A RAR 4 block with a correct CRC; `size` overrides HEAD_SIZE.
Bytes Rar4Block(uint8_t type, uint16_t flags, const Bytes& body, int size = -1) {
  Bytes h = {0, 0, type};
  Put16(&h, flags);
  Put16(&h, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(7 + body.size()));
  h.insert(h.end(), body.begin(), body.end());
  uint32_t crc = crc32(0, h.data() + 2, static_cast<uInt>(h.size() - 2));
  h[0] = static_cast<uint8_t>(crc);
  h[1] = static_cast<uint8_t>(crc >> 8);
  return h;
}

Bytes Rar4Archive(const Bytes& blocks) {
  Bytes a = kRar4Sig;
  Bytes main = Rar4Block(0x73, 0, Bytes(6, 0));
  a.insert(a.end(), main.begin(), main.end());
  a.insert(a.end(), blocks.begin(), blocks.end());
  return a;
}

// A RAR 4 file header body: sizes, name size, then `name`.
Bytes Rar4FileBody(uint32_t pack, uint32_t unp, uint16_t name_size, const std::string& name,
                   const Bytes& high = {}) {
  Bytes b;
  Put32(&b, pack);
  Put32(&b, unp);
  b.push_back(0);     // host
  Put32(&b, 0);       // crc
  Put32(&b, 0);       // time
  b.push_back(29);    // version
  b.push_back(0x30);  // method
  Put16(&b, name_size);
  Put32(&b, 0x20);    // attributes
  b.insert(b.end(), high.begin(), high.end());
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// A RAR 5 block: CRC, size vint, then `body` (type, flags, fields).
Bytes Rar5Block(const Bytes& body) {
  Bytes sized;
  testsupport::PutVint(&sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  Bytes h;
  Put32(&h, crc32(0, sized.data(), static_cast<uInt>(sized.size())));
  h.insert(h.end(), sized.begin(), sized.end());
  return h;
}

Bytes Rar5Archive(const Bytes& blocks) {
  Bytes a = kRar5Sig;
  Bytes main = Rar5Block({1, 0, 0});
  a.insert(a.end(), main.begin(), main.end());
  a.insert(a.end(), blocks.begin(), blocks.end());
  return a;
}

// Opens `archive` and reads the block after the main header.
int ReadFirstBlock(const Bytes& archive, rarlib::Block* b) {
  rarlib::MemoryAccess mem(archive.data(), archive.size());
  uint64_t sig = 0;
  rarlib::ArchiveFormat f = rarlib::FindSignature(mem, &sig);
  auto parser = rarlib::MakeParser(f);
  if (!parser) return -1;
  uint64_t first = 0;
  int rc = parser->OpenVolume(mem, sig, &first);
  if (rc != 0) return rc;
  return parser->ReadBlock(mem, first, b);
}

TEST(ParserTest, ValidBlocksParse) {
  rarlib::Block b;
  ASSERT_EQ(ReadFirstBlock(Rar4Archive(Rar4Block(0x74, 0x8000, Rar4FileBody(0, 3, 3, "abc"))), &b), 0);
  EXPECT_EQ(b.kind, rarlib::BlockKind::kFile);
  EXPECT_EQ(b.name, u"abc");
  EXPECT_EQ(b.unp_size, 3u);
  // file flags 0, size 3, attr 0, compression 0, host 0, name "xy"
  ASSERT_EQ(ReadFirstBlock(Rar5Archive(Rar5Block({2, 0, 0, 3, 0, 0, 0, 2, 'x', 'y'})), &b), 0);
  EXPECT_EQ(b.kind, rarlib::BlockKind::kFile);
  EXPECT_EQ(b.name, u"xy");
  EXPECT_EQ(b.unp_size, 3u);
}

TEST(ParserTest, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    Bytes archive;
  };
  Bytes oversize5 = kRar5Sig;
  oversize5.insert(oversize5.end(), {0, 0, 0, 0, 0x80, 0x80, 0x80, 0x01});  // 4-byte size vint
  Bytes huge5 = kRar5Sig;
  huge5.insert(huge5.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0x7F});  // ~2 MiB + more
  const Case kCases[] = {
      {"rar4 head size below 7", Rar4Archive(Rar4Block(0x7A, 0, {}, 5))},
      {"rar4 file header too short", Rar4Archive(Rar4Block(0x74, 0x8000, Bytes(20, 0)))},
      {"rar4 64-bit size overflow",
       Rar4Archive(Rar4Block(0x74, 0x8100, Rar4FileBody(0xFFFFFFFF, 0, 1, "a", Bytes(8, 0xFF))))},
      {"rar4 header cut by end of file", Rar4Archive(Bytes{1, 2, 3, 4, 5, 6, 7, 8})},
      {"rar5 size vint longer than 3 bytes", oversize5},
      {"rar5 header beyond 2 MiB", huge5},
      {"rar5 extra area larger than header", Rar5Archive(Rar5Block({2, 1, 50, 0, 0, 0, 0, 0, 0}))},
      {"rar5 data size above 2^63",
       Rar5Archive(Rar5Block({2, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0}))},
  };
  for (const Case& c : kCases) {
    rarlib::Block b;
    EXPECT_EQ(ReadFirstBlock(c.archive, &b), ERAR_BAD_DATA) << c.what;
  }
}

// Headers whose CRC is right but whose fields do not fit are read the way an
// extractor reads them, and marked with what was wrong.
TEST(ParserTest, InconsistentFieldsAreReadAsAnExtractorReadsThem) {
  struct Case {
    const char* what;
    Bytes archive;
    std::u16string name;
    uint64_t unp_size;
    uint32_t anomalies;
  };
  Bytes cut4 = Rar4Archive(Rar4Block(0x74, 0x8002, Rar4FileBody(0, 9, 5, "ab", {}), 7 + 27 + 5));
  // A RAR 5 file header: file flags 0, size, attr 0, compression 0, host 0, name.
  auto rar5_file = [](uint64_t block_flags, const Bytes& between, const Bytes& name_and_extra) {
    Bytes b = {2};
    testsupport::PutVint(&b, block_flags);
    b.insert(b.end(), between.begin(), between.end());
    b.insert(b.end(), name_and_extra.begin(), name_and_extra.end());
    return Rar5Archive(Rar5Block(b));
  };
  // A hash record (type 2, BLAKE2sp) of 34 bytes.
  Bytes hash_rec = {34, 2, 0};
  hash_rec.resize(35, 0xAB);
  Bytes name_into_extra = {0, 3, 0, 0, 0, 6, 'a', 'b', 'c'};
  name_into_extra.insert(name_into_extra.end(), hash_rec.begin(), hash_rec.end());
  Bytes big_extra = {0, 3, 0, 0, 0, 3, 'a', 'b', 'c'};
  big_extra.insert(big_extra.end(), hash_rec.begin(), hash_rec.end());
  const Case kCases[] = {
      {"rar4 name beyond header", Rar4Archive(Rar4Block(0x74, 0x8000, Rar4FileBody(0, 3, 200, "abc"))),
       u"abc", 3, RHDD_FIELDS},
      {"rar4 salt flag without salt", Rar4Archive(Rar4Block(0x74, 0x8400, Rar4FileBody(0, 3, 3, "abc"))),
       u"abc", 3, RHDD_FIELDS},
      {"rar4 ext-time flag without field",
       Rar4Archive(Rar4Block(0x74, 0x9000, Rar4FileBody(0, 3, 3, "abc"))), u"abc", 3, RHDD_FIELDS},
      {"rar4 large flag without fields",
       Rar4Archive(Rar4Block(0x74, 0x8100, Rar4FileBody(0, 3, 9, "long-name"))), u"long-name", 3,
       RHDD_FIELDS},
      {"rar4 unpacked size of 2^63 or more",
       Rar4Archive(Rar4Block(0x74, 0x8100, Rar4FileBody(0, 3, 1, "a", {0, 0, 0, 0, 0, 0, 0, 0x80}))), u"a",
       0, RHDD_SIZE_INVALID},
      {"rar4 zero inside a legacy name", Rar4Archive(Rar4Block(0x74, 0x8000, Rar4FileBody(0, 3, 9, {"a.exe\0pdf", 9}))),
       u"a.exe", 3, RHDD_NAME_CUT},
      // The missing name bytes read as zeros, which end the name.
      {"rar4 header cut by the end of the file", cut4, u"ab", 9, RHDD_HEADER_CUT | RHDD_NAME_CUT},
      {"rar5 name beyond header", rar5_file(0, {0, 3, 0, 0, 0, 90}, {'x', 'y'}), u"xy", 3, RHDD_FIELDS},
      // The name takes the record's first bytes, up to the hash type's zero.
      {"rar5 name reaching into the extra area", rar5_file(1, {static_cast<uint8_t>(hash_rec.size())}, name_into_extra),
       u"abc\"\x02", 3, RHDD_FIELDS | RHDD_NAME_CUT},
      // More than the room after the block fields, less than the header.
      {"rar5 extra area over the fields", rar5_file(1, {45}, big_extra), u"abc", 3, RHDD_FIELDS},
      {"rar5 unpacked size of 2^63 or more",
       rar5_file(0, {0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0, 0, 0, 1}, {'a'}), u"a", 0,
       RHDD_SIZE_INVALID},
      {"rar5 name cut at an invalid byte", rar5_file(0, {0, 3, 0, 0, 0, 9}, {'a', '.', 'e', 'x', 'e', 0xA0, 'p', 'd', 'f'}),
       u"a.exe", 3, RHDD_NAME_CUT},
  };
  for (const Case& c : kCases) {
    rarlib::Block b;
    ASSERT_EQ(ReadFirstBlock(c.archive, &b), 0) << c.what;
    EXPECT_EQ(b.kind, rarlib::BlockKind::kFile) << c.what;
    EXPECT_EQ(b.name, c.name) << c.what;
    EXPECT_EQ(b.unp_size, c.unp_size) << c.what;
    EXPECT_EQ(b.anomalies, c.anomalies) << c.what;
    EXPECT_FALSE(b.header_damaged) << c.what;
  }
  // The missing salt reads as zeros; the ignored extra area brings no hash.
  rarlib::Block b;
  ASSERT_EQ(ReadFirstBlock(kCases[1].archive, &b), 0);
  EXPECT_EQ(b.crypt, Bytes(8, 0));
  ASSERT_EQ(ReadFirstBlock(kCases[8].archive, &b), 0);
  EXPECT_EQ(b.hash_type, 0u);
  // The cut header keeps its split flag, which leads to the next volume.
  ASSERT_EQ(ReadFirstBlock(cut4, &b), 0);
  EXPECT_TRUE(b.split_after);
  EXPECT_TRUE(b.data_cut);
}

// RAR 5 names as an extractor writes them.
TEST(ParserTest, Rar5NamesAsWritten) {
  struct Case {
    Bytes field;
    std::u16string name;
    bool cut;
  };
  const Case kCases[] = {
      {{'a', 'b'}, u"ab", false},
      {{0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, u"\u00e9\U0001F600", false},
      {{'a', 0, 'b'}, u"a", true},                          // a zero ends it
      {{'a', 0x80, 'b'}, u"a", true},                       // no lead byte
      {{'a', 0xF8, 'b'}, u"a", true},
      {{'a', 0xC3, 'b'}, u"a", true},                       // wrong continuation
      {{'a', 0xE2, 0x82}, u"a", true},                      // cut by the field's end
      {{'a', 0xF4, 0x90, 0x80, 0x80, 'b'}, u"ab", true},    // above U+10FFFF: dropped
      {{'a', 0xF5, 0x80, 0x80, 0x80, 'b'}, u"ab", true},
      {{'a', 0xC0, 0xAF, 'b'}, u"a/b", true},               // overlong '/'
      {{'a', 0xE0, 0x80, 0xAF, 'b'}, u"a/b", true},
      {{'a', 0xC0, 0x80, 'b'}, u"a", true},                 // overlong zero
      {{'a', 0xED, 0xA0, 0x80, 'b'}, u"a", true},           // encoded surrogate
      {{'a', 0xEF, 0xBF, 0xBE, 0xEE, 0x82, 0x81, 'b'}, u"a\xDC81" u"b", true},  // U+FFFE: raw bytes
  };
  for (const Case& c : kCases) {
    bool cut = false;
    EXPECT_EQ(rarlib::DecodeRar5Name(c.field.data(), c.field.size(), &cut), c.name);
    EXPECT_EQ(cut, c.cut);
  }
  Bytes longest(rarlib::kMaxRar5NameBytes + 10, 'n');
  bool cut = false;
  EXPECT_EQ(rarlib::DecodeRar5Name(longest.data(), longest.size(), &cut).size(), rarlib::kMaxRar5NameBytes);
  EXPECT_TRUE(cut);
}

// Blocks before the main header are passed over; a main header that flags a
// volume number it lacks still opens.
TEST(ParserTest, OpensPastBlocksBeforeTheMainHeader) {
  auto open = [](const Bytes& archive, uint32_t* notes) {
    rarlib::MemoryAccess mem(archive.data(), archive.size());
    uint64_t sig = 0;
    auto parser = rarlib::MakeParser(rarlib::FindSignature(mem, &sig));
    uint64_t first = 0;
    int rc = parser->OpenVolume(mem, sig, &first);
    *notes = parser->info().notes;
    return rc;
  };
  Bytes rar4 = kRar4Sig;
  Bytes before4 = Rar4Block(0x7A, 0x8000, Rar4FileBody(0, 0, 3, "CMT"));
  Bytes main4 = Rar4Block(0x73, 0, Bytes(6, 0));
  rar4.insert(rar4.end(), before4.begin(), before4.end());
  rar4.insert(rar4.end(), main4.begin(), main4.end());
  Bytes rar5 = kRar5Sig;
  Bytes before5 = Rar5Block({5, 0, 0});
  Bytes main5 = Rar5Block({1, 0, 0});
  rar5.insert(rar5.end(), before5.begin(), before5.end());
  rar5.insert(rar5.end(), main5.begin(), main5.end());
  Bytes no_number = kRar5Sig;
  Bytes main_flag = Rar5Block({1, 0, 0x03});
  no_number.insert(no_number.end(), main_flag.begin(), main_flag.end());
  uint32_t notes = 0;
  EXPECT_EQ(open(rar4, &notes), 0);
  EXPECT_EQ(notes, unsigned{RAR_NOTE_BEFORE_MAIN});
  EXPECT_EQ(open(rar5, &notes), 0);
  EXPECT_EQ(notes, unsigned{RAR_NOTE_BEFORE_MAIN});
  EXPECT_EQ(open(no_number, &notes), 0);
  EXPECT_EQ(notes, unsigned{RAR_NOTE_MAIN_FIELDS});
}

TEST(ParserTest, Rar4UnicodeNameOperations) {
  // Legacy part "abcdef"; encoded: high byte 0x04, then ops 3 (copy 3 legacy
  // bytes), 1 (0x10 + high), 0 (plain byte), 3 with correction (2 units, +1);
  // copies read the field at the position of the unit being produced.
  const uint8_t field[] = {'a', 'b', 'c', 'd', 'e', 'f', 0, 0x04, 0xD3, 0x01, 0x10, '!', 0x80, 0x01};
  std::u16string name = rarlib::DecodeRar4UnicodeName(field, sizeof field, field + 7, sizeof field - 7);
  EXPECT_EQ(name, std::u16string(u"abc\u0410!") + char16_t{0x0400 + 'f' + 1} + char16_t{0x0400 + 0 + 1});
  // A step that lacks its bytes is skipped and the next step goes on: the
  // two-byte literal has one byte, which the following plain step takes.
  const uint8_t cut[] = {'x', 0, 0x00, 0x80, 0x41};
  EXPECT_EQ(rarlib::DecodeRar4UnicodeName(cut, sizeof cut, cut + 2, 3), u"A");
  // A legacy byte 80-FF copied without correction ends the name; with a
  // correction it is a character.
  const uint8_t high[] = {'a', 0xE9, 'b', 0, 0x00, 0xC0, 0x01};
  EXPECT_EQ(rarlib::DecodeRar4UnicodeName(high, sizeof high, high + 4, 3), u"a");
  const uint8_t corrected[] = {'a', 0xE9, 0, 0x00, 0xC0, 0x80, 0x00};
  EXPECT_EQ(rarlib::DecodeRar4UnicodeName(corrected, sizeof corrected, corrected + 3, 4), u"a\u00e9");
}

}  // namespace
