// The archive handle on fixtures from the test writer, in both formats.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "rarlib/crypto/blake2sp.h"
#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarService;
using testsupport::RarWriter;
using testsupport::ScratchDir;
using Format = RarWriter::Format;

// One listed header reduced to what the tests compare: the UTF-16 name as UTF-8, the header flags,
// the unpacked size joined from its two 32-bit halves, and the method.
struct Member {
  std::string name;
  unsigned flags;
  uint64_t unp_size;
  unsigned method;
};

// An open handle that closes itself.
class Handle {
 public:
  // testsupport::OpenArchive fills data_ and may leave h_ null when the open fails, so callers
  // check get() before walking; the destructor closes only a non-null handle.
  Handle(const std::string& path, unsigned mode) { h_ = testsupport::OpenArchive(path, mode, &data_); }
  ~Handle() {
    if (h_ != nullptr) RARCloseArchive(h_);
  }
  RARHANDLE get() const { return h_; }
  const RAROpenArchiveDataEx& data() const { return data_; }
  // The header lands in hd_, so header() keeps describing the last member read; *m is written only
  // when the read returns 0, so on failure it keeps its old value.
  int Next(Member* m = nullptr) {
    int rc = RARReadHeaderEx(h_, &hd_);
    if (rc == 0 && m != nullptr) {
      *m = Member{testsupport::Utf16ToUtf8(hd_.FileNameW), hd_.Flags,
                  hd_.UnpSize | (uint64_t{hd_.UnpSizeHigh} << 32), hd_.Method};
    }
    return rc;
  }
  const RARHeaderDataEx& header() const { return hd_; }
  // Extracts the current member through the callback.
  int Extract(std::string* out) {
    std::vector<uint8_t> bytes;
    int rc = testsupport::ExtractToMemory(h_, &bytes);
    out->assign(bytes.begin(), bytes.end());
    return rc;
  }
  // Both destination arguments are null, so the same call serves RAR_SKIP, RAR_TEST and
  // RAR_EXTRACT through the callback.
  int Process(int op) { return RARProcessFileW(h_, op, nullptr, nullptr); }
  // The path goes as the destination name, not as a folder, so the member is written to exactly
  // that file.
  int ExtractTo(const std::string& path) {
    std::u16string w = testsupport::Utf8ToUtf16(path);
    return RARProcessFileW(h_, RAR_EXTRACT, nullptr, w.c_str());
  }
  // Both values start at -1 and stay there for any position the call does not fill. The first is
  // the current header's offset, the second the offset where the next one starts.
  std::pair<int64_t, int64_t> Positions() const {
    int64_t cur = -1, next = -1;
    RARGetBlockPositions(h_, &cur, &next);
    return {cur, next};
  }

 private:
  // Zero-initialised, so data() reads defined values even when the open fails.
  RAROpenArchiveDataEx data_ = {};
  RARHeaderDataEx hd_ = {};
  RARHANDLE h_ = nullptr;
};

// Opens for listing and skips every member, expecting each skip to return 0. A failed open returns
// an empty list and leaves *end_rc untouched; otherwise *end_rc gets the code that ended the walk,
// such as ERAR_END_ARCHIVE.
std::vector<Member> ListAll(const std::string& path, int* end_rc = nullptr) {
  Handle h(path, RAR_OM_LIST);
  std::vector<Member> out;
  if (h.get() == nullptr) return out;
  Member m;
  int rc;
  while ((rc = h.Next(&m)) == 0) {
    out.push_back(m);
    EXPECT_EQ(h.Process(RAR_SKIP), 0);
  }
  if (end_rc != nullptr) *end_rc = rc;
  return out;
}

// Reads the whole file as binary; a missing file gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testsupport::File;

// Each TEST_P here runs once per format; Writer() builds fixtures in the running format and rar5()
// picks the expectations that differ.
class ArchiveTest : public ::testing::TestWithParam<Format> {
 protected:
  RarWriter Writer() const { return RarWriter(GetParam()); }
  bool rar5() const { return GetParam() == Format::kRar5; }
  ScratchDir dir_;
};

// Names the two instances Rar4 and Rar5.
INSTANTIATE_TEST_SUITE_P(Formats, ArchiveTest, ::testing::Values(Format::kRar4, Format::kRar5),
                         [](const auto& info) { return info.param == Format::kRar4 ? "Rar4" : "Rar5"; });

// The archive also holds a comment, lock and recovery flags, two ACL service blocks on a.txt and
// two trailer services. The list still has exactly four entries, so none of those blocks is
// reported as a member.
TEST_P(ArchiveTest, ListsFileHeadersOnlyInArchiveOrder) {
  RarWriter w = Writer();
  w.Comment("hello").Locked().Recovery().AddDir("docs");
  RarEntry a = File("docs/a.txt", "alpha");
  a.services.push_back(RarService{"ACL", Bytes{1, 2, 3}, true});
  a.services.push_back(RarService{"ACL", Bytes{4}, true});
  w.Add(a);
  RarEntry u = File(u8"docs/\u00fc\u540d\U0001F600.txt", "unicode");
  u.rar4_unicode = true;
  w.Add(u).Add(File("empty", "")).Trailer(RarService{"QO", Bytes(20, 7), false});
  w.Trailer(RarService{"RR", Bytes(30, 9), false});
  std::string path = dir_.Write("list.rar", w.Build());

  Handle h(path, RAR_OM_LIST);
  ASSERT_NE(h.get(), nullptr);
  // RAR 5 archives also report ROADF_NEWNUMBERING here.
  unsigned want_flags = ROADF_COMMENT | ROADF_LOCK | ROADF_RECOVERY | (rar5() ? ROADF_NEWNUMBERING : 0);
  EXPECT_EQ(h.data().Flags, want_flags);
  int rc;
  auto list = ListAll(path, &rc);
  EXPECT_EQ(rc, ERAR_END_ARCHIVE);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "docs");
  EXPECT_EQ(list[0].flags & RHDF_DIRECTORY, unsigned{RHDF_DIRECTORY});
  EXPECT_EQ(list[1].name, "docs/a.txt");
  EXPECT_EQ(list[1].flags, 0u);
  EXPECT_EQ(list[1].unp_size, 5u);
  EXPECT_EQ(list[1].method, 0x30u);
  EXPECT_EQ(list[2].name, u8"docs/\u00fc\u540d\U0001F600.txt");
  EXPECT_EQ(list[3].name, "empty");
  EXPECT_EQ(list[3].unp_size, 0u);
}

// ROADF_NEWNUMBERING is masked out so one expected value serves both formats. The authenticity
// case expects ROADF_SIGNED only for RAR 4 and no flag for RAR 5.
TEST_P(ArchiveTest, OpenReportsArchiveFlags) {
  struct Case {
    bool solid, auth;
    unsigned want;
  } cases[] = {{true, false, ROADF_SOLID}, {false, true, rar5() ? 0u : unsigned{ROADF_SIGNED}}};
  for (const Case& c : cases) {
    RarWriter w = Writer();
    w.Solid(c.solid).Authenticity(c.auth).AddFile("f", "x");
    Handle h(dir_.Write("flags.rar", w.Build()), RAR_OM_LIST);
    ASSERT_NE(h.get(), nullptr);
    EXPECT_EQ(h.data().Flags & ~unsigned{ROADF_NEWNUMBERING}, c.want);
  }
}

// The comment has 15 characters. With 64 bytes of room it comes whole, state 1, CmtSize 16 with
// the terminator. With 8 bytes the state is ERAR_SMALL_BUF, the buffer holds the 7 characters
// "archive" plus a terminator, and CmtSize is 8.
TEST_P(ArchiveTest, OpenHandsOutAStoredComment) {
  RarWriter w = Writer();
  w.Comment("archive comment").AddFile("f", "x");
  std::string path = dir_.Write("cmt.rar", w.Build());
  struct Case {
    unsigned size;
    unsigned state;
    const char* text;
  } cases[] = {{64, 1, "archive comment"}, {8, ERAR_SMALL_BUF, "archive"}};
  for (const Case& c : cases) {
    char buf[64];
    RAROpenArchiveDataEx d = {};
    d.ArcName = path.c_str();
    d.CmtBuf = buf;
    d.CmtBufSize = c.size;
    RARHANDLE h = RAROpenArchiveEx(&d);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(d.CmtState, c.state);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(d.CmtSize, std::string(c.text).size() + 1);
    RARCloseArchive(h);
  }
}

// The empty names given to File are replaced by raw_name, so these bytes reach the header exactly
// as written.
TEST_P(ArchiveTest, LegacyNamesDecodeAsUtf8OrCodePage437) {
  RarEntry cp437 = File("", "1");
  cp437.raw_name = Bytes{0x81, 'b', '\\', 'c'};  // not UTF-8: code page 437
  RarEntry utf8 = File("", "2");
  utf8.raw_name = Bytes{0xC3, 0xA9, '.', 't'};   // valid UTF-8
  auto list = ListAll(dir_.Write("names.rar", Writer().Add(cp437).Add(utf8).Build()));
  ASSERT_EQ(list.size(), 2u);
  // RAR 4 separates with a backslash; in RAR 5 it is part of the name.
  EXPECT_EQ(list[0].name, rar5() ? u8"\u00fcb\\c" : u8"\u00fcb/c");
  EXPECT_EQ(list[1].name, u8"\u00e9.t");
}

// 3 MiB of 'q' with every 4093rd byte changed to the low byte of its index, so a chunk that is
// dropped, repeated or misplaced changes the result.
TEST_P(ArchiveTest, ExtractsStoredMembersToCallbackAndFile) {
  std::string big(3 << 20, 'q');  // larger than one copy step
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  RarWriter w = Writer();
  w.AddFile("small", "hello").Add(File("big", big)).AddFile("third", "3");
  Handle h(dir_.Write("x.rar", w.Build()), RAR_OM_EXTRACT);
  ASSERT_EQ(h.Next(), 0);
  std::string got;
  EXPECT_EQ(h.Extract(&got), 0);
  EXPECT_EQ(got, "hello");
  ASSERT_EQ(h.Next(), 0);
  std::string dest = dir_.path() + "/out";
  { std::ofstream(dest) << "previous content that is longer"; }
  EXPECT_EQ(h.ExtractTo(dest), 0);
  EXPECT_EQ(ReadText(dest), big);
  ASSERT_EQ(h.Next(), 0);
  // The third member is only tested, after which the walk must report the end.
  EXPECT_EQ(h.Process(RAR_TEST), 0);
  EXPECT_EQ(h.Next(), ERAR_END_ARCHIVE);
}

// A callback destination that offers the engine room in its buffer and counts
// the blocks placed there against those it had to copy.
struct RoomTarget {
  // buf is the whole destination; used marks how much of it the blocks have filled, and the engine
  // is offered buf.data() + used.
  std::vector<uint8_t> buf;
  size_t used = 0;
  bool refuse_every_other = false;
  int asked = 0, placed = 0, copied = 0;
  // asked only counts while refuse_every_other is set, because && stops before the increment
  // otherwise; then the 2nd, 4th and later requests get null. A request larger than the space left
  // also gets null.
  static uint8_t* Room(void* user, size_t n) {
    auto* t = static_cast<RoomTarget*>(user);
    const bool refuse = t->refuse_every_other && t->asked++ % 2 == 1;
    return refuse || n > t->buf.size() - t->used ? nullptr : t->buf.data() + t->used;
  }
  // A block that matches the offered address was written in place and counts as placed; any other
  // block is copied and counts as copied. Blocks larger than the space left abort the extraction,
  // which keeps used no larger than buf.size().
  static int Data(void* user, const uint8_t* p, size_t n) {
    auto* t = static_cast<RoomTarget*>(user);
    if (n > t->buf.size() - t->used) return RAR_CALLBACK_ABORT;
    if (p == t->buf.data() + t->used) {
      t->placed++;
    } else {
      std::memcpy(t->buf.data() + t->used, p, n);
      t->copied++;
    }
    t->used += n;
    return RAR_CALLBACK_CONTINUE;
  }
};

// 1 MiB of 'r' marked every 4093 bytes. The encrypted member is 1048571 bytes, 11 more than a
// whole number of 16-byte blocks. The salt is 16 bytes for RAR 5 and 8 for RAR 4.
TEST_P(ArchiveTest, StoredMembersArePlacedInTheOfferedRoom) {
  std::string big(1 << 20, 'r');  // several copy steps
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  testsupport::RarPassword pw;
  pw.password = "room";
  pw.salt.assign(rar5() ? 16 : 8, 7);
  RarEntry locked = File("locked", big.substr(0, big.size() - 5));  // not whole AES blocks
  testsupport::EncryptEntry(&locked, GetParam(), pw);
  const std::string path =
      dir_.Write("x.rar", Writer().Add(File("plain", big)).Add(std::move(locked)).Build());
  // Without refusals every block should land in place; refusing every other offer must force
  // copies while some blocks are still placed.
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "room refused every other time" : "room always offered");
    Handle h(path, RAR_OM_EXTRACT);
    RARSetPassword(h.get(), "room");
    // Each member gets a fresh target sized to exactly its content, and the callbacks are
    // registered again before its header is read.
    for (const std::string& want : {big, big.substr(0, big.size() - 5)}) {
      RoomTarget t;
      t.buf.resize(want.size());
      t.refuse_every_other = refuse;
      RARSetCallback(h.get(), RoomTarget::Data, &t);
      RARSetRoomCallback(h.get(), RoomTarget::Room);
      ASSERT_EQ(h.Next(), 0);
      EXPECT_EQ(h.Process(RAR_EXTRACT), 0);
      EXPECT_EQ(std::string(t.buf.begin(), t.buf.begin() + t.used), want);
      EXPECT_GT(t.placed, 0);
      EXPECT_EQ(t.copied > 0, refuse);
    }
  }
}

// lstat inspects the destination path itself, so a link created there would show up as one and not
// as its target.
TEST_P(ArchiveTest, ExtractionNeverFollowsOrCreatesLinks) {
  RarEntry link = File("link", "");
  link.link_target = "/etc/passwd";
  RarWriter w = Writer();
  w.Add(link).AddDir("d").AddFile("f", "data");
  Handle h(dir_.Write("links.rar", w.Build()), RAR_OM_EXTRACT);
  // A link member becomes a regular file holding its target.
  ASSERT_EQ(h.Next(), 0);
  std::string dest = dir_.path() + "/link_out";
  EXPECT_EQ(h.ExtractTo(dest), 0);
  struct stat st;
  ASSERT_EQ(lstat(dest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadText(dest), "/etc/passwd");
  // A directory creates nothing.
  ASSERT_EQ(h.Next(), 0);
  std::string dir_dest = dir_.path() + "/dir_out";
  EXPECT_EQ(h.ExtractTo(dir_dest), 0);
  EXPECT_NE(lstat(dir_dest.c_str(), &st), 0);
  // A symbolic link at the destination is not followed.
  ASSERT_EQ(h.Next(), 0);
  std::string victim = dir_.path() + "/victim";
  { std::ofstream(victim) << "keep"; }
  std::string trap = dir_.path() + "/trap";
  ASSERT_EQ(symlink(victim.c_str(), trap.c_str()), 0);
  EXPECT_EQ(h.ExtractTo(trap), ERAR_ECREATE);
  EXPECT_EQ(ReadText(victim), "keep");
}

// The folder goes as the destination path with no name, so the member's own name decides the file;
// both names that climb out of the folder must fail with ERAR_ECREATE.
TEST_P(ArchiveTest, DestinationFolderRefusesNamesLeavingIt) {
  RarWriter w = Writer();
  w.AddFile("../escape", "x").AddFile("sub/../../escape2", "y").AddFile("inside", "z");
  Handle h(dir_.Write("esc.rar", w.Build()), RAR_OM_EXTRACT);
  std::string folder = dir_.path() + "/dest";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::u16string wfolder = testsupport::Utf8ToUtf16(folder);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(h.Next(), 0);
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, wfolder.c_str(), nullptr), ERAR_ECREATE);
  }
  ASSERT_EQ(h.Next(), 0);
  EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, wfolder.c_str(), nullptr), 0);
  EXPECT_EQ(ReadText(folder + "/inside"), "z");
  struct stat st;
  // Nothing may appear next to the folder, where "../escape" would have led.
  EXPECT_NE(lstat((dir_.path() + "/escape").c_str(), &st), 0);
}

// Member a is followed by two service blocks, so the next position must be b's header offset from
// the writer, past both of them.
TEST_P(ArchiveTest, PositionAfterMemberIsPastItsServiceBlocks) {
  RarEntry a = File("a", "first");
  a.services.push_back(RarService{"ACL", Bytes(10, 1), true});
  a.services.push_back(RarService{"RR", Bytes(12, 2), false});
  RarWriter w = Writer();
  w.Add(a).AddFile("b", "second");
  Bytes bytes = w.Build();
  const auto offsets = w.header_offsets();
  Handle h(dir_.Write("pos.rar", bytes), RAR_OM_EXTRACT);
  ASSERT_EQ(h.Next(), 0);
  auto [cur, next] = h.Positions();
  EXPECT_EQ(cur, static_cast<int64_t>(offsets[0]));
  EXPECT_EQ(next, static_cast<int64_t>(offsets[1]));
  std::string got;
  EXPECT_EQ(h.Extract(&got), 0);
  // After extraction the current position has moved to where the next member starts.
  EXPECT_EQ(h.Positions().first, next);
  Member m;
  ASSERT_EQ(h.Next(&m), 0);
  EXPECT_EQ(m.name, "b");
  EXPECT_EQ(h.Positions().first, static_cast<int64_t>(offsets[1]));
}

// Each member fails for its own reason: a stored CRC that does not match the data, an unpacker
// version with no decoder, and encryption without a password. Listing still shows all four
// members, and the last one extracts after the three failures.
TEST_P(ArchiveTest, FailuresGiveClearCodesAndTheWalkGoesOn) {
  RarEntry bad_crc = File("bad_crc", "payload");
  bad_crc.crc = 0x12345678;
  RarEntry unknown = File("unknown_method", "");
  unknown.method = 3;
  unknown.unp_ver = 99;  // no decoder for this version
  unknown.rar5_algo = 9;
  unknown.packed = Bytes(16, 0xAB);
  unknown.unp_size = 100;
  RarEntry locked = File("encrypted", "");
  locked.encrypted = true;
  locked.packed = Bytes(16, 0xCD);
  locked.unp_size = 5;
  locked.crypt = rar5() ? Bytes(50, 0) : Bytes(8, 1);
  RarWriter w = Writer();
  w.Add(bad_crc).Add(unknown).Add(locked).AddFile("good", "ok");
  std::string path = dir_.Write("fail.rar", w.Build());
  EXPECT_EQ(ListAll(path).size(), 4u);

  Handle h(path, RAR_OM_EXTRACT);
  std::string got;
  const int want[] = {ERAR_BAD_DATA, ERAR_UNKNOWN_FORMAT, ERAR_MISSING_PASSWORD};
  for (int code : want) {
    ASSERT_EQ(h.Next(), 0);
    EXPECT_EQ(h.Extract(&got), code) << testsupport::Utf16ToUtf8(h.header().FileNameW);
  }
  // header() still describes the encrypted member after its failed extraction.
  EXPECT_EQ(h.header().Flags & RHDF_ENCRYPTED, unsigned{RHDF_ENCRYPTED});
  ASSERT_EQ(h.Next(), 0);
  EXPECT_EQ(h.Extract(&got), 0);
  EXPECT_EQ(got, "ok");
}

// Cutting 600 bytes leaves the header but only part of the 1000 data bytes, so extraction must
// return ERAR_BAD_DATA and the next header read must fail instead of waiting for more input.
TEST_P(ArchiveTest, TruncatedDataFailsWithoutHanging) {
  RarWriter w = Writer();
  w.AddFile("a", std::string(1000, 'a'));
  Bytes bytes = w.Build();
  bytes.resize(bytes.size() - 600);
  Handle h(dir_.Write("trunc.rar", bytes), RAR_OM_EXTRACT);
  ASSERT_EQ(h.Next(), 0);
  std::string got;
  EXPECT_EQ(h.Extract(&got), ERAR_BAD_DATA);
  EXPECT_NE(h.Next(), 0);
}

// The declared size (5 << 32) + 7 = 21474836487 needs the high half. Member joins UnpSizeHigh 5
// and UnpSize 7 back into that value.
TEST_P(ArchiveTest, LargeDeclaredSizesAreReportedAndBounded) {
  RarEntry e = File("huge", "tiny");
  e.large = true;
  e.unp_size = (uint64_t{5} << 32) + 7;
  Handle h(dir_.Write("large.rar", Writer().Add(e).Build()), RAR_OM_EXTRACT);
  Member m;
  ASSERT_EQ(h.Next(&m), 0);
  EXPECT_EQ(m.unp_size, (uint64_t{5} << 32) + 7);
  // The data ends first, and the checksum over it fits.
  std::string got;
  EXPECT_EQ(h.Extract(&got), 0);
  EXPECT_EQ(got, "tiny");
}

// Archive-wide facts come from the first main header: an encryption header or a
// main header met later in the walk changes nothing, so a plain archive stays plain
// and the members after such a block are still listed and extracted.
TEST(ArchiveFacts, LaterMainOrEncryptionHeadersChangeNothing) {
  ScratchDir dir;
  RarWriter plain(Format::kRar5);
  plain.AddFile("m0", "zero").AddFile("m1", "one").AddFile("m2", "two");
  const Bytes base = plain.Build();
  const size_t m1 = plain.header_offsets()[1];
  // The first block after the signature of a writer archive, whole.
  auto first_block = [](const Bytes& a) {
    // Reads a 7-bits-per-byte size starting at offset 12, with the high bit marking another byte.
    // Bytes 0x85 0x01 give 5 | 1 << 7 = 133 and i = 14, so the block runs from offset 8 to 14 +
    // 133.
    size_t size = 0, shift = 0, i = 12;
    do {
      size |= size_t(a[i] & 0x7F) << shift;
      shift += 7;
    } while (a[i++] & 0x80);
    return Bytes(a.begin() + 8, a.begin() + long(i + size));
  };
  RarWriter encrypted(Format::kRar5);
  encrypted.AddFile("x", "x");
  testsupport::RarPassword p;
  p.password = "pw";
  p.salt.assign(16, 1);
  testsupport::EncryptHeaders(&encrypted, Format::kRar5, p);
  RarWriter solid(Format::kRar5);
  solid.Solid().AddFile("x", "x");
  for (const Bytes& block : {first_block(encrypted.Build()), first_block(solid.Build())}) {
    Bytes a = base;
    a.insert(a.begin() + long(m1), block.begin(), block.end());
    Handle h(dir.Write("facts.rar", a), RAR_OM_EXTRACT);
    ASSERT_NE(h.get(), nullptr);
    for (const char* want : {"zero", "one", "two"}) {
      ASSERT_EQ(h.Next(), 0) << want;
      std::string got;
      EXPECT_EQ(h.Extract(&got), 0);
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(h.Next(), ERAR_END_ARCHIVE);
    // Neither the encryption flag nor the solid flag from the spliced blocks reaches the archive
    // data.
    EXPECT_EQ(h.data().Flags & (ROADF_ENCHEADERS | ROADF_SOLID), 0u);
  }
}

// A RAR 5 member with a BLAKE2sp hash record is checked by that digest, which
// decides even where a CRC32 field is there too. The content spans several
// 512-byte stripes and ends in a partial one.
TEST(ArchiveFacts, HashRecordDecidesTheDataCheck) {
  // The 5000 bytes fill 9 whole 512-byte stripes plus 392 bytes of a tenth. The content formula
  // keeps the bytes from repeating in a short cycle.
  ScratchDir dir;
  std::string content(5000, 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  Bytes digest(32);
  rarlib::Blake2sp hash(rarlib::Blake2spCode::kScalar);
  hash.Update(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  hash.Final(digest.data());
  Bytes wrong = digest;
  // Flipping one bit of the last digest byte gives a digest that must not match.
  wrong[31] ^= 1;
  struct Case {
    const char* what;
    bool crc_field;
    bool crc_right;
    const Bytes* digest;
    int want;
  };
  const Case cases[] = {
      {"digest alone", false, false, &digest, 0},
      {"wrong digest alone", false, false, &wrong, ERAR_BAD_DATA},
      {"digest with a wrong CRC32", true, false, &digest, 0},
      {"wrong digest with a right CRC32", true, true, &wrong, ERAR_BAD_DATA},
  };
  // no_crc drops the CRC32 field when a case has none. In every case the expected result follows
  // the digest alone, and the member after it extracts as "ok", so a failed check does not stop
  // the walk.
  for (const Case& c : cases) {
    RarEntry e = File("hashed", content);
    e.no_crc = !c.crc_field;
    if (c.crc_field && !c.crc_right) e.crc = 0x12345678;
    e.blake2sp = *c.digest;
    RarWriter w(Format::kRar5);
    w.Add(e).AddFile("after", "ok");
    Handle h(dir.Write("hashed.rar", w.Build()), RAR_OM_EXTRACT);
    ASSERT_EQ(h.Next(), 0) << c.what;
    std::string got;
    EXPECT_EQ(h.Extract(&got), c.want) << c.what;
    ASSERT_EQ(h.Next(), 0) << c.what;
    EXPECT_EQ(h.Extract(&got), 0) << c.what;
    EXPECT_EQ(got, "ok") << c.what;
  }
}

// A 70001-byte prefix that starts with "MZ" and is zero after that; the one member behind it must
// still be found.
TEST_P(ArchiveTest, FindsTheSignatureBehindAnSfxModule) {
  Bytes prefix(70001, 0);
  prefix[0] = 'M';
  prefix[1] = 'Z';
  RarWriter w = Writer();
  w.Sfx(prefix).AddFile("in_sfx", "x");
  auto list = ListAll(dir_.Write("sfx.exe", w.Build()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "in_sfx");
}

// A missing file fails with ERAR_EOPEN and 5000 junk bytes with ERAR_BAD_ARCHIVE. An archive with
// no members opens and ends the walk at once with ERAR_END_ARCHIVE.
TEST_P(ArchiveTest, OpenRejectsWhatIsNotAnArchive) {
  RAROpenArchiveDataEx d = {};
  std::string missing = dir_.path() + "/none.rar";
  d.ArcName = missing.c_str();
  EXPECT_EQ(RAROpenArchiveEx(&d), nullptr);
  EXPECT_EQ(d.OpenResult, unsigned{ERAR_EOPEN});
  std::string junk = dir_.Write("junk.rar", Bytes(5000, 'j'));
  d.ArcName = junk.c_str();
  EXPECT_EQ(RAROpenArchiveEx(&d), nullptr);
  EXPECT_EQ(d.OpenResult, unsigned{ERAR_BAD_ARCHIVE});
  Bytes empty = Writer().Build();
  int rc;
  EXPECT_TRUE(ListAll(dir_.Write("empty.rar", empty), &rc).empty());
  EXPECT_EQ(rc, ERAR_END_ARCHIVE);
}

// Volumes of 1000 bytes split the 2500-byte member across at least three files. Old numbering is
// tried only for RAR 4, and each run builds its own writer.
TEST_P(ArchiveTest, SplitMembersReadAcrossVolumes) {
  std::string body(2500, 'v');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  RarWriter w = Writer();
  w.AddFile("one", "first member").Add(File("split", body)).AddFile("last", "tail");
  auto vols = w.BuildVolumes(1000);
  ASSERT_GE(vols.size(), 3u);
  for (bool old_naming : {false, true}) {
    if (old_naming && rar5()) continue;
    RarWriter w2 = Writer();
    w2.OldNumbering(old_naming).AddFile("one", "first member").Add(File("split", body)).AddFile("last", "tail");
    ScratchDir d;
    std::string first = d.WriteVolumes("set", w2.BuildVolumes(1000), old_naming);
    auto list = ListAll(first);
    ASSERT_EQ(list.size(), 3u) << "old naming " << old_naming;
    EXPECT_EQ(list[1].name, "split");

    Handle h(first, RAR_OM_EXTRACT);
    EXPECT_EQ(h.data().Flags & (ROADF_VOLUME | ROADF_FIRSTVOLUME),
              unsigned{ROADF_VOLUME | ROADF_FIRSTVOLUME});
    std::string got;
    ASSERT_EQ(h.Next(), 0);
    // The second Next passes over the first member without processing it, and the split member
    // must then still extract whole.
    ASSERT_EQ(h.Next(), 0);  // the first member is passed over unprocessed
    EXPECT_EQ(h.Extract(&got), 0);
    EXPECT_EQ(got, body);
    Member m;
    ASSERT_EQ(h.Next(&m), 0);
    EXPECT_EQ(m.name, "last");
    EXPECT_EQ(h.Extract(&got), 0);
    EXPECT_EQ(got, "tail");
    EXPECT_EQ(h.Next(), ERAR_END_ARCHIVE);
  }
}

// Exactly three volumes, so dropping the last one cuts off the end of the split member.
TEST_P(ArchiveTest, MissingOrMiddleVolumes) {
  std::string body(2500, 'm');
  RarWriter w = Writer();
  w.AddFile("one", "1").Add(File("split", body)).AddFile("after", "2");
  auto vols = w.BuildVolumes(1000);
  ASSERT_EQ(vols.size(), 3u);
  {
    // The last volume is missing: the split member fails with a clear code,
    // what came before is intact.
    ScratchDir d;
    std::string first = d.WriteVolumes("set", {vols[0], vols[1]});
    Handle h(first, RAR_OM_EXTRACT);
    std::string got;
    ASSERT_EQ(h.Next(), 0);
    EXPECT_EQ(h.Extract(&got), 0);
    EXPECT_EQ(got, "1");
    ASSERT_EQ(h.Next(), 0);
    // Once the missing volume is needed, both the extraction and the next header read fail with
    // ERAR_EOPEN.
    EXPECT_EQ(h.Extract(&got), ERAR_EOPEN);
    EXPECT_EQ(h.Next(), ERAR_EOPEN);
  }
  {
    // Opened at the second volume: the continued part is passed over.
    ScratchDir d;
    d.WriteVolumes("set", vols);
    int rc;
    // Opened at the second volume, the continued part of the split member is skipped and only
    // "after" is listed; the open reports no first volume.
    auto list = ListAll(d.path() + "/set.part2.rar", &rc);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "after");
    Handle h(d.path() + "/set.part2.rar", RAR_OM_EXTRACT);
    EXPECT_EQ(h.data().Flags & ROADF_FIRSTVOLUME, 0u);
  }
}

// Every single-byte change of a small archive is read without a crash, a hang
// or a leak, whatever it yields.
TEST_P(ArchiveTest, SurvivesEveryByteFlip) {
  RarEntry a = File(u8"d/\u00e4.txt", "some content");
  a.rar4_unicode = true;
  a.services.push_back(RarService{"STM", Bytes(5, 3), true});
  RarWriter w = Writer();
  w.Comment("c").AddDir("d").Add(a).AddFile("z", "zz");
  Bytes base = w.Build();
  std::string path = dir_.path() + "/flip.rar";
  for (size_t i = 0; i < base.size(); ++i) {
    Bytes b = base;
    b[i] ^= 0xFF;
    dir_.Write("flip.rar", b);
    Handle h(path, RAR_OM_EXTRACT);
    if (h.get() == nullptr) continue;
    std::string got;
    for (int n = 0; n < 10 && h.Next() == 0; ++n) h.Extract(&got);
  }
}

}  // namespace
