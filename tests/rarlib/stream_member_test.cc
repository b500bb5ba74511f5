// Alternate data streams as members of their own: named after their owner, right
// after it, extracted through the same checked path as files (checksums, passwords,
// volume splits, the work bound), in both formats.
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
using testsupport::RarPassword;
using testsupport::RarService;
using testsupport::RarWriter;
using testsupport::ScratchDir;
using Format = RarWriter::Format;

// One member as the walk saw it: its display name, whether the header marks it as a stream, its
// damage bits, and the bytes delivered.
struct Seen {
  std::string name;
  bool stream = false;
  unsigned damage = 0;
  int rc = -1;  // the extraction's result
  std::string data;
};

// Reads every member of `path` in turn and extracts it through the callback.
std::vector<Seen> ExtractAll(const std::string& path, const std::string& password = "") {
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
  std::vector<Seen> out;
  if (h == nullptr) return out;
  if (!password.empty()) RARSetPassword(h, password.c_str());
  RARHeaderDataEx hd;
  // Stops when the reader reports no further header, or after 64 members, which keeps the loop
  // finite whatever the reader returns.
  while (RARReadHeaderEx(h, &hd) == 0 && out.size() < 64) {
    Seen s;
    s.name = testsupport::Utf16ToUtf8(hd.FileNameW);
    s.stream = hd.Stream != 0;
    s.damage = hd.Damage;
    std::vector<uint8_t> bytes;
    s.rc = testsupport::ExtractToMemory(h, &bytes);
    s.data.assign(bytes.begin(), bytes.end());
    out.push_back(s);
    // With a password set, a failed member stays current so it can be retried (EncryptedStreams
    // relies on this), so it is skipped here to move the walk on.
    if (s.rc != 0 && !password.empty()) RARProcessFileW(h, RAR_SKIP, nullptr, nullptr);
  }
  RARCloseArchive(h);
  return out;
}

std::vector<std::string> Names(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const Seen& s : seen) out.push_back(s.name);
  return out;
}

// Builds an entry that carries only a stream name and content; the entry added before it in the
// writer is its owner.
RarEntry Stream(const std::string& name, const std::string& content) {
  RarEntry e;
  e.stream = name;
  e.data.assign(content.begin(), content.end());
  return e;
}

// Each TEST_P runs once per format, and the instantiation below names the two runs Rar4 and Rar5.
class StreamMemberTest : public ::testing::TestWithParam<Format> {
 protected:
  RarWriter Writer() const { return RarWriter(GetParam()); }
  ScratchDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Formats, StreamMemberTest, ::testing::Values(Format::kRar4, Format::kRar5),
                         [](const auto& info) { return info.param == Format::kRar4 ? "Rar4" : "Rar5"; });

TEST_P(StreamMemberTest, StreamsFollowTheirOwnerUnderItsName) {
  RarWriter w = Writer();
  RarEntry cv;
  cv.name = "docs/cv.pdf";
  cv.data = Bytes(32, 'p');
  cv.services.push_back(RarService{"ACL", Bytes{1, 2}, true});  // other services stay unseen
  // The path-like stream name is kept verbatim after the owner's name and is not resolved. A name
  // given without a leading colon, like Zone.Identifier, still appears as owner:name.
  w.Add(cv)
      .AddStream(":..\\..\\AppData\\Startup\\run.bat", std::string(1360, 'x'))
      .AddStream("Zone.Identifier", "[ZoneTransfer]")
      .AddStream(":empty", "")
      .AddDir("d")
      .AddStream(":on-dir", "dir stream")
      .AddFile("last.txt", "last");
  const std::vector<Seen> seen = ExtractAll(dir_.Write("s.rar", w.Build()));
  const std::vector<std::string> want = {"docs/cv.pdf",
                                         "docs/cv.pdf:..\\..\\AppData\\Startup\\run.bat",
                                         "docs/cv.pdf:Zone.Identifier",
                                         "docs/cv.pdf:empty",
                                         "d",
                                         "d:on-dir",
                                         "last.txt"};
  ASSERT_EQ(Names(seen), want);
  // Index-aligned with `want`: a directory delivers no bytes, and an empty stream is still a
  // member with rc 0.
  const bool streams[] = {false, true, true, true, false, true, false};
  const std::string data[] = {std::string(32, 'p'), std::string(1360, 'x'), "[ZoneTransfer]", "", "",
                              "dir stream", "last"};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].stream, streams[i]) << seen[i].name;
    EXPECT_EQ(seen[i].rc, 0) << seen[i].name;
    EXPECT_EQ(seen[i].data, data[i]) << seen[i].name;
    EXPECT_EQ(seen[i].damage, 0u) << seen[i].name;
  }
}

TEST_P(StreamMemberTest, OwnerlessAndUnnamedStreams) {
  RarEntry orphan = Stream(":loose", "l");
  orphan.orphan = true;  // no "belongs to the preceding file" flag
  RarEntry empty = Stream("", "e");
  RarEntry bad = Stream("", "b");
  bad.raw_stream = GetParam() == Format::kRar4 ? Bytes{':', 0, 0x00, 0xDC} : Bytes{':', 0xFF};
  RarWriter w = Writer();
  w.Comment("archive comment").AddStream(":first", "f").AddFile("a", "A").Add(orphan);
  w.AddFile("b", "B").Add(empty).Add(bad);
  const std::vector<Seen> seen = ExtractAll(dir_.Write("o.rar", w.Build()));
  // A stream before any file, or one without the owner flag, keeps its bare name. Both the empty
  // name and the unreadable raw name show as the same placeholder and differ only in their damage
  // bit.
  const std::vector<std::string> want = {":first", "a", ":loose", "b", "b:<unnamed stream>",
                                         "b:<unnamed stream>"};
  ASSERT_EQ(Names(seen), want);
  EXPECT_EQ(seen[4].damage, unsigned{RHDD_STREAM_UNNAMED});
  EXPECT_EQ(seen[5].damage, unsigned{RHDD_STREAM_BADNAME});
  // Damage bits do not make extraction fail: every member returns 0, and the badly named stream
  // still delivers its bytes.
  for (const Seen& s : seen) EXPECT_EQ(s.rc, 0) << s.name;
  EXPECT_EQ(seen[5].data, "b");
}

TEST_P(StreamMemberTest, ChecksumsAndDeclaredSizesHold) {
  RarEntry bad_crc = Stream(":crc", "stream data");
  bad_crc.crc = 0x12345678;
  RarEntry longer = Stream(":long", "only ten b");
  longer.unp_size = uint64_t{1} << 30;  // declares 1 GiB, holds 10 bytes
  RarWriter w = Writer();
  w.AddFile("a", "A").Add(bad_crc).Add(longer).AddFile("z", "Z");
  const std::string path = dir_.Write("c.rar", w.Build());
  const std::vector<Seen> seen = ExtractAll(path);
  ASSERT_EQ(Names(seen), (std::vector<std::string>{"a", "a:crc", "a:long", "z"}));
  // The wrong checksum fails only this stream, and the members after it still extract.
  EXPECT_EQ(seen[1].rc, ERAR_BAD_DATA);
  // Like any member, a stream that declares more than it holds is delivered
  // when its checksum fits the bytes it has.
  EXPECT_EQ(seen[2].rc, 0);
  EXPECT_EQ(seen[2].data, "only ten b");
  EXPECT_EQ(seen[3].rc, 0);
  EXPECT_EQ(seen[3].data, "Z");

  // A stored stream is credited what it can produce, not what it declares.
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
  ASSERT_NE(h, nullptr);
  RARHeaderDataEx hd;
  while (RARReadHeaderEx(h, &hd) == 0) RARProcessFileW(h, RAR_TEST, nullptr, nullptr);
  RARWork work;
  ASSERT_EQ(RARGetWork(h, &work), 0);
  // The bound is far below the 1 GiB that ":long" declares, so crediting that declaration would
  // break it. DecodedBytes must also stay within the limit.
  EXPECT_LT(work.DecodeLimit, (uint64_t{64} << 20) + 1024);
  EXPECT_LE(work.DecodedBytes, work.DecodeLimit);
  RARCloseArchive(h);
}

TEST_P(StreamMemberTest, EncryptedStreams) {
  const Format f = GetParam();
  RarPassword p;
  p.password = "secret";
  // The salt is 8 bytes for RAR 4 and 16 for RAR 5.
  p.salt = f == Format::kRar4 ? Bytes(8, 0x11) : Bytes(16, 0x22);
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "encrypted headers" : "encrypted data");
    RarEntry owner;
    owner.name = "owner.txt";
    owner.data = Bytes{'o', 'w', 'n'};
    testsupport::EncryptEntry(&owner, f, p);
    RarEntry s = Stream(":hidden", "the payload bytes");
    testsupport::EncryptEntry(&s, f, p);
    RarWriter w(f);
    w.Add(owner).Add(s).AddFile("plain", "P");
    if (headers) testsupport::EncryptHeaders(&w, f, p);
    const std::string path = dir_.Write("e.rar", w.Build());
    const std::vector<Seen> seen = ExtractAll(path, "secret");
    ASSERT_EQ(Names(seen), (std::vector<std::string>{"owner.txt", "owner.txt:hidden", "plain"}));
    EXPECT_EQ(seen[1].rc, 0);
    EXPECT_EQ(seen[1].data, "the payload bytes");
    // The run without a password is checked only when the headers are in the clear. It shows that
    // the encrypted stream reports a missing password while the plain member after it still
    // extracts.
    if (!headers) {
      const std::vector<Seen> none = ExtractAll(path);
      ASSERT_EQ(none.size(), 3u);
      EXPECT_EQ(none[1].rc, ERAR_MISSING_PASSWORD);
      EXPECT_EQ(none[2].rc, 0);
      // A wrong password leaves the handle on the stream, which a retry extracts.
      RAROpenArchiveDataEx d;
      RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
      ASSERT_NE(h, nullptr);
      RARSetPassword(h, "wrong");
      RARHeaderDataEx hd;
      ASSERT_EQ(RARReadHeaderEx(h, &hd), 0);
      // Skips the owner so that the next header read puts the handle on the stream.
      ASSERT_EQ(RARProcessFileW(h, RAR_SKIP, nullptr, nullptr), 0);
      ASSERT_EQ(RARReadHeaderEx(h, &hd), 0);
      std::vector<uint8_t> bytes;
      EXPECT_NE(testsupport::ExtractToMemory(h, &bytes), 0);
      // The retry happens on the same handle with no new header read, because the failed stream is
      // still current.
      RARSetPassword(h, "secret");
      EXPECT_EQ(testsupport::ExtractToMemory(h, &bytes), 0);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the payload bytes");
      RARCloseArchive(h);
    }
  }
}

TEST_P(StreamMemberTest, StreamSplitAcrossVolumes) {
  RarWriter w = Writer();
  w.AddFile("a", "owner").AddStream(":split", std::string(300, 's')).AddFile("b", "after");
  // Volumes are capped at 200 bytes, so the 300-byte stream has to cross a volume boundary. The
  // assertion below checks that at least two volumes were made.
  const std::vector<Bytes> volumes = w.BuildVolumes(200);
  ASSERT_GE(volumes.size(), 2u);
  // The returned path is the first volume, and the reader continues into the later volumes from
  // there.
  const std::string first = dir_.WriteVolumes("set", volumes);
  const std::vector<Seen> seen = ExtractAll(first);
  ASSERT_EQ(Names(seen), (std::vector<std::string>{"a", "a:split", "b"}));
  EXPECT_EQ(seen[1].rc, 0);
  EXPECT_EQ(seen[1].data, std::string(300, 's'));
  EXPECT_EQ(seen[2].data, "after");
}

}  // namespace
