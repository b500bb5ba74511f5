// Damaged archives read as far as a user's extractor reads them: plain headers
// whose CRC fails but whose fields hang together are kept and marked, decoy
// signatures are passed over, and an archive cut short gives up every member
// that is whole. Encrypted headers that fail their check stay refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;
using Format = RarWriter::Format;

using testsupport::File;

struct Seen {
  std::string name;
  unsigned damage = 0;
  int extract_rc = -1;
  std::string content;
};

struct Walk {
  int open_rc = 0;
  int end_rc = 0;
  std::vector<Seen> members;
  RARArchiveNotes notes = {};
};

// Opens `path` in extract mode and extracts every member in turn.
Walk ExtractAll(const std::string& path, const char* password = nullptr) {
  Walk w;
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
  w.open_rc = static_cast<int>(d.OpenResult);
  if (h == nullptr) return w;
  if (password != nullptr) RARSetPassword(h, password);
  RARHeaderDataEx hd;
  for (int i = 0; i < 100 && (w.end_rc = RARReadHeaderEx(h, &hd)) == 0; ++i) {
    Seen s;
    s.name = testsupport::Utf16ToUtf8(hd.FileNameW);
    s.damage = hd.Damage;
    std::vector<uint8_t> bytes;
    s.extract_rc = testsupport::ExtractToMemory(h, &bytes);
    s.content.assign(bytes.begin(), bytes.end());
    w.members.push_back(s);
  }
  EXPECT_EQ(RARGetArchiveNotes(h, &w.notes), 0);
  RARCloseArchive(h);
  return w;
}

class DamagedArchiveTest : public ::testing::TestWithParam<Format> {
 protected:
  bool rar5() const { return GetParam() == Format::kRar5; }
  size_t sig_size() const { return rar5() ? 8 : 7; }
  testsupport::ScratchDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Formats, DamagedArchiveTest, ::testing::Values(Format::kRar4, Format::kRar5),
                         [](const auto& info) { return info.param == Format::kRar4 ? "Rar4" : "Rar5"; });

// A member header with a wrong CRC but sound fields is listed and extracted
// wherever it stands, marked damaged; the members after it are untouched. Its
// data is still judged by its own checksum.
TEST_P(DamagedArchiveTest, HeaderCrcMismatchKeepsTheMember) {
  for (size_t broken = 0; broken < 3; ++broken) {
    SCOPED_TRACE("broken header at member " + std::to_string(broken));
    RarWriter w(GetParam());
    for (size_t i = 0; i < 3; ++i) {
      RarEntry e = File("m" + std::to_string(i), "content " + std::to_string(i));
      e.bad_header_crc = i == broken;
      w.Add(e);
    }
    RarEntry also_bad_data = File("bad_data", "xyz");
    also_bad_data.bad_header_crc = true;
    also_bad_data.crc = 0x12345678;
    w.Add(also_bad_data);
    Walk walk = ExtractAll(dir_.Write("crc.rar", w.Build()));
    EXPECT_EQ(walk.end_rc, ERAR_END_ARCHIVE);
    ASSERT_EQ(walk.members.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(walk.members[i].name, "m" + std::to_string(i));
      EXPECT_EQ(walk.members[i].extract_rc, 0);
      EXPECT_EQ(walk.members[i].content, "content " + std::to_string(i));
      EXPECT_EQ(walk.members[i].damage, i == broken ? unsigned{RHDD_HEADER_CRC} : 0u);
    }
    EXPECT_EQ(walk.members[3].damage, unsigned{RHDD_HEADER_CRC});
    EXPECT_EQ(walk.members[3].extract_rc, ERAR_BAD_DATA);
    EXPECT_EQ(walk.notes.Flags, 0u);  // member damage is reported per member
  }
}

// A header that fails its CRC and whose fields do not hang together ends the
// walk as before: nothing is trusted from it.
TEST_P(DamagedArchiveTest, HeaderCrcMismatchWithInconsistentFieldsEndsTheWalk) {
  struct Case {
    const char* what;
    RarEntry entry;
  };
  RarEntry method = File("m", "x");
  method.method = 7;  // no such method
  method.packed = Bytes{1};
  RarEntry control = File("a\x01" "b", "x");
  RarEntry version = File("v", "x");
  version.unp_ver = 99;
  version.rar5_algo = 9;
  const Case kCases[] = {{"unknown method", method}, {"control character in the name", control},
                         {"unknown version", version}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RarEntry e = c.entry;
    e.bad_header_crc = true;
    RarWriter w(GetParam());
    w.AddFile("first", "1").Add(e).AddFile("after", "2");
    Walk walk = ExtractAll(dir_.Write("bad.rar", w.Build()));
    ASSERT_EQ(walk.members.size(), 1u);
    EXPECT_EQ(walk.end_rc, ERAR_BAD_DATA);
  }
  // The data area of a damaged header must lie within the file.
  RarEntry cut = File("cut", std::string(500, 'c'));
  cut.bad_header_crc = true;
  RarWriter w(GetParam());
  w.AddFile("first", "1").Add(cut);
  Bytes bytes = w.Build();
  bytes.resize(bytes.size() - 100);
  Walk walk = ExtractAll(dir_.Write("cut.rar", bytes));
  ASSERT_EQ(walk.members.size(), 1u);
  EXPECT_EQ(walk.end_rc, ERAR_BAD_DATA);
}

// Main and end headers follow the same rule: a wrong CRC over consistent fields
// is read past and noted for the archive.
TEST_P(DamagedArchiveTest, MainAndEndHeadersWithAWrongCrc) {
  RarWriter w(GetParam());
  w.AddFile("a", "1").AddFile("b", "2");
  const Bytes good = w.Build();
  Bytes main_bad = good;
  main_bad[sig_size()] ^= 0x01;  // first CRC byte of the main header
  Bytes end_bad = good;
  end_bad[good.size() - (rar5() ? 8 : 7)] ^= 0x01;
  for (const auto& [bytes, note] : {std::pair<Bytes, unsigned>{main_bad, RAR_NOTE_MAIN_CRC},
                                    std::pair<Bytes, unsigned>{end_bad, RAR_NOTE_BLOCK_CRC}}) {
    Walk walk = ExtractAll(dir_.Write("mainend.rar", bytes));
    ASSERT_EQ(walk.open_rc, 0);
    ASSERT_EQ(walk.members.size(), 2u);
    EXPECT_EQ(walk.members[1].content, "2");
    EXPECT_EQ(walk.end_rc, ERAR_END_ARCHIVE);
    EXPECT_EQ(walk.notes.Flags, note);
  }
  // A main header whose fields make no sense is not an archive's.
  Bytes main_junk = main_bad;
  main_junk[sig_size() + (rar5() ? 7 : 4)] = rar5() ? 0x7F : 0xFC;  // unknown main flags
  Walk walk = ExtractAll(dir_.Write("mainjunk.rar", main_junk));
  EXPECT_NE(walk.open_rc, 0);
}

// Encrypted headers: a header that fails its check after decryption means a
// wrong password (or damage), and nothing of it is read.
TEST_P(DamagedArchiveTest, EncryptedHeadersThatFailTheirCheckStayRefused) {
  testsupport::RarPassword p;
  p.password = "secret";
  p.salt = Bytes(rar5() ? 16 : 8, 0x42);
  RarWriter w(GetParam());
  RarEntry e = File("hidden", "data");
  testsupport::EncryptEntry(&e, GetParam(), p);
  w.Add(e);
  testsupport::EncryptHeaders(&w, GetParam(), p);
  const Bytes bytes = w.Build();
  Walk walk = ExtractAll(dir_.Write("enc.rar", bytes), "wrong");
  EXPECT_TRUE(walk.members.empty());
  EXPECT_EQ(walk.end_rc, ERAR_BAD_PASSWORD);
  // The right password over a changed header: RAR 5 with one bit of its stored
  // IV flipped, which changes only the first byte of its CRC after decryption,
  // so the fields still decode; RAR 4 with its first cipher block changed.
  // Refused either way, not kept.
  Bytes damaged = bytes;
  damaged[w.header_offsets()[0] + (rar5() ? 0 : 8 + 15)] ^= 0x20;
  walk = ExtractAll(dir_.Write("enc2.rar", damaged), "secret");
  EXPECT_TRUE(walk.members.empty());
  EXPECT_EQ(walk.end_rc, ERAR_BAD_PASSWORD);
}

// Signatures whose archive cannot be opened are passed over within the SFX
// window; the archive behind them is read, and the handle says so.
TEST_P(DamagedArchiveTest, DecoySignaturesBeforeTheArchive) {
  const Bytes rar4_decoy = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0};
  const Bytes rar5_decoy = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9};
  Bytes prefix = {'M', 'Z'};
  prefix.resize(300, 0);
  prefix.insert(prefix.end(), rar4_decoy.begin(), rar4_decoy.end());
  prefix.resize(700, 0);
  prefix.insert(prefix.end(), rar5_decoy.begin(), rar5_decoy.end());
  prefix.resize(1000, 0);
  RarWriter w(GetParam());
  w.Sfx(prefix).AddFile("real", "the payload");
  Walk walk = ExtractAll(dir_.Write("decoy.exe", w.Build()));
  ASSERT_EQ(walk.open_rc, 0);
  ASSERT_EQ(walk.members.size(), 1u);
  EXPECT_EQ(walk.members[0].content, "the payload");
  EXPECT_EQ(walk.notes.Flags, unsigned{RAR_NOTE_DECOY});
  EXPECT_EQ(walk.notes.Decoys, 2u);
  EXPECT_EQ(walk.notes.ArchiveStart, 1000);
  // A decoy at offset 0, and nothing else: the open fails with the decoy's code.
  Walk none = ExtractAll(dir_.Write("decoy_only.rar", rar5() ? rar5_decoy : rar4_decoy));
  EXPECT_EQ(none.open_rc, ERAR_BAD_DATA);
}

// A window full of decoys costs a bounded amount: the search gives up before
// the end of a 4 MiB window packed with signatures whose headers claim 2 MiB.
TEST(DamagedArchive, DecoySearchIsBounded) {
  Bytes decoys;
  const Bytes one = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0x7F};
  while (decoys.size() + one.size() < (size_t{4} << 20) - 4096) decoys.insert(decoys.end(), one.begin(), one.end());
  RarWriter w(Format::kRar5);
  w.Sfx(decoys).AddFile("late", "x");
  testsupport::ScratchDir dir;
  Walk walk = ExtractAll(dir.Write("storm.exe", w.Build()));
  EXPECT_EQ(walk.open_rc, ERAR_BAD_DATA);
  // The same archive behind a handful of them is found.
  w.Sfx(Bytes(decoys.begin(), decoys.begin() + 20 * one.size()));
  walk = ExtractAll(dir.Write("few.exe", w.Build()));
  ASSERT_EQ(walk.members.size(), 1u);
  EXPECT_EQ(walk.notes.Decoys, 20u);
}

// An archive cut short lists every member whose header is whole and extracts
// every member whose data is whole; the cut member gives what is there and
// fails. A cut inside a header is noted with its position.
TEST_P(DamagedArchiveTest, TruncationAtSeveralPoints) {
  RarWriter w(GetParam());
  w.AddFile("a", std::string(300, 'a')).AddFile("b", std::string(300, 'b')).AddFile("c", std::string(300, 'c'));
  const Bytes whole = w.Build();
  const std::vector<size_t> at = w.header_offsets();
  struct Cut {
    const char* what;
    size_t size;
    size_t listed;      // members listed
    size_t cut_member;  // the member whose data is cut, or listed when none
    bool in_header;
  };
  const Cut kCuts[] = {
      {"inside the second header", at[1] + 5, 1, 1, true},
      {"inside the second member's data", at[2] - 100, 2, 1, false},
      {"at the start of the last header", at[2], 2, 2, false},
      {"inside the last member's data", whole.size() - (rar5() ? 8 : 7) - 1, 3, 2, false},
  };
  for (const Cut& c : kCuts) {
    SCOPED_TRACE(c.what);
    Walk walk = ExtractAll(dir_.Write("cut.rar", Bytes(whole.begin(), whole.begin() + c.size)));
    ASSERT_EQ(walk.members.size(), c.listed);
    for (size_t i = 0; i < c.listed; ++i) {
      const std::string full(300, static_cast<char>('a' + i));
      if (i == c.cut_member) {
        EXPECT_EQ(walk.members[i].extract_rc, ERAR_BAD_DATA);
        EXPECT_EQ(walk.members[i].damage, unsigned{RHDD_DATA_CUT});
        EXPECT_EQ(walk.members[i].content, full.substr(0, walk.members[i].content.size()));
        EXPECT_GT(walk.members[i].content.size(), 0u);
      } else {
        EXPECT_EQ(walk.members[i].extract_rc, 0);
        EXPECT_EQ(walk.members[i].content, full);
        EXPECT_EQ(walk.members[i].damage, 0u);
      }
    }
    const bool noted = c.in_header || rar5();  // RAR 5 archives always end with an end header
    EXPECT_EQ(walk.notes.Flags, noted ? unsigned{RAR_NOTE_CUT_SHORT} : 0u);
    if (c.in_header) {
      EXPECT_EQ(walk.notes.CutAt, static_cast<int64_t>(at[1]));
    }
  }
}

// Real archives whose only fault is a header CRC: their member is listed and
// extracted with the expected content.
TEST(DamagedArchive, CorpusArchivesWithAWrongHeaderCrc) {
  if (!testsupport::CorpusAvailable()) GTEST_SKIP() << "corpus not present at " << testsupport::CorpusDir();
  auto expected = testsupport::LoadExpected();
  for (const char* name : {"junrar_bad-header-crc.rar", "junrar_mkdir-escape.rar",
                           "junrar_protect-header-seek.rar"}) {
    SCOPED_TRACE(name);
    auto want = testsupport::MembersOf(expected, name);
    ASSERT_EQ(want.size(), 1u);
    Walk walk = ExtractAll(testsupport::CorpusDir() + "/" + name);
    ASSERT_EQ(walk.members.size(), 1u);
    EXPECT_EQ(walk.members[0].name, want[0].name);
    EXPECT_EQ(walk.members[0].extract_rc, 0);
    EXPECT_EQ(testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(walk.members[0].content.data()),
                                     walk.members[0].content.size()),
              want[0].sha256);
  }
}

}  // namespace
