// What RAR 5 link members deliver: a symbolic link or junction its target text,
// never more than the member declares; a hard link or file copy the data of the
// earlier member it names (as an extractor gives the user), read again within the
// work bound; a reference to no earlier member fails that member only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rarlib/rar.h"
#include "tests/reliability/fixtures.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace reliability {
namespace {

using testsupport::RarEntry;
using testsupport::RarWriter;

RarEntry Link(const std::string& name, const std::string& target, int type, uint64_t declared) {
  RarEntry e;
  e.name = name;
  e.link_target = target;
  e.redir_type = type;
  e.unp_size = declared;
  return e;
}

// A RAR 5 member decoding to Rar5BombSize(repeats) bytes of 'A'.
RarEntry Packed(const std::string& name, uint32_t repeats, bool solid) {
  RarEntry e;
  e.name = name;
  e.method = 3;
  e.packed = Rar5BombStream(repeats);
  e.unp_size = Rar5BombSize(repeats);
  e.solid = solid;
  e.no_crc = true;
  return e;
}

struct Result {
  int rc;
  std::string bytes;
};

// Extracts every member of `path` in turn into memory.
std::vector<Result> ExtractAll(const std::string& path, uint64_t* decoded = nullptr) {
  std::vector<Result> out;
  RARHANDLE h = testsupport::OpenForExtract(path);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return out;
  RARHeaderDataEx hd;
  while (RARReadHeaderEx(h, &hd) == 0) {
    std::vector<uint8_t> got;
    const int rc = testsupport::ExtractToMemory(h, &got);
    out.push_back({rc, std::string(got.begin(), got.end())});
  }
  RARWork w{};
  RARGetWork(h, &w);
  EXPECT_LE(w.DecodedBytes, w.DecodeLimit);
  if (decoded != nullptr) *decoded = w.DecodedBytes;
  RARCloseArchive(h);
  return out;
}

TEST(Links, TargetTextNeverExceedsTheDeclaredSize) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.Add(Link("zero", std::string(1 << 20, 't'), RAR_REDIR_UNIXSYMLINK, 0));
  w.Add(Link("five", "abcdefgh", RAR_REDIR_WINSYMLINK, 5));
  w.Add(Link("junction", "dir", RAR_REDIR_JUNCTION, 100));
  const auto got = ExtractAll(dir.Write("links.rar", w.Build()));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rc, 0);
  EXPECT_EQ(got[0].bytes, "");
  EXPECT_EQ(got[1].rc, 0);
  EXPECT_EQ(got[1].bytes, "abcde");
  EXPECT_EQ(got[2].rc, 0);
  EXPECT_EQ(got[2].bytes, "dir");
}

TEST(Links, HardLinksAndCopiesDeliverTheEarlierMembersData) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.Add(Link("early", "a.txt", RAR_REDIR_HARDLINK, 5));  // a.txt comes later: none earlier
  w.AddFile("a.txt", "first");
  w.AddFile("b.bin", "bytes of b");
  w.AddFile("a.txt", "second a");                          // the last earlier one counts
  w.Add(Link("hard", "a.txt", RAR_REDIR_HARDLINK, 8));
  w.Add(Link("copy", "b.bin", RAR_REDIR_FILECOPY, 10));
  w.Add(Link("win", "b.bin", RAR_REDIR_FILECOPY, 10));
  w.Add(Link("missing", "nowhere", RAR_REDIR_FILECOPY, 3));
  w.Add(Link("to-link", "hard", RAR_REDIR_HARDLINK, 8));   // a link is no data source
  const auto got = ExtractAll(dir.Write("hard.rar", w.Build()));
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].rc, ERAR_EREFERENCE);
  EXPECT_EQ(got[4].rc, 0);
  EXPECT_EQ(got[4].bytes, "second a");
  EXPECT_EQ(got[5].rc, 0);
  EXPECT_EQ(got[5].bytes, "bytes of b");
  EXPECT_EQ(got[6].bytes, "bytes of b");
  EXPECT_EQ(got[7].rc, ERAR_EREFERENCE);
  EXPECT_EQ(got[8].rc, ERAR_EREFERENCE);
}

// A link to a member of a solid run decodes that run again up to it; the members
// after the link still extract, and the work stays within the bound.
TEST(Links, AReferenceIntoASolidRunDecodesItAgain) {
  testsupport::ScratchDir dir;
  const uint64_t each = Rar5BombSize(8);
  RarWriter w(RarWriter::Format::kRar5);
  w.Solid();
  w.Add(Packed("m0", 8, false));
  w.Add(Packed("m1", 8, true));
  w.Add(Link("copy", "m1", RAR_REDIR_FILECOPY, each));
  w.Add(Packed("m2", 8, true));
  uint64_t decoded = 0;
  const auto got = ExtractAll(dir.Write("solid.rar", w.Build()), &decoded);
  ASSERT_EQ(got.size(), 4u);
  const std::string want(each, 'A');
  for (const Result& r : got) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, want);
  }
  // m0, m1; m0 and m1 again for the copy; m0 and m1 again, then m2.
  EXPECT_EQ(decoded, 7 * each);
}

TEST(Links, CorpusHardLinkAndFileCopy) {
  if (!testsupport::CorpusAvailable())
    GTEST_SKIP() << "corpus not present at " << testsupport::CorpusDir();
  const std::string path = testsupport::CorpusDir() + "/junrar_rar5-links.rar";
  RARHANDLE h = testsupport::OpenForExtract(path);
  ASSERT_NE(h, nullptr);
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> members;
  RARHeaderDataEx hd;
  while (RARReadHeaderEx(h, &hd) == 0) {
    std::vector<uint8_t> got;
    EXPECT_EQ(testsupport::ExtractToMemory(h, &got), 0);
    members.emplace_back(hd.FileNameW, got);
  }
  RARCloseArchive(h);
  auto find = [&](const std::u16string& name) {
    for (const auto& m : members) {
      if (m.first == name) return m.second;
    }
    ADD_FAILURE() << "no member";
    return std::vector<uint8_t>();
  };
  EXPECT_EQ(find(u"hard.txt").size(), 39u);
  EXPECT_EQ(find(u"hard.txt"), find(u"file.txt"));
  EXPECT_EQ(find(u"copy-b.bin").size(), 4864u);
  EXPECT_EQ(find(u"copy-b.bin"), find(u"copy-a.bin"));
  EXPECT_TRUE(find(u"link-flat").empty());
}

}  // namespace
}  // namespace reliability
