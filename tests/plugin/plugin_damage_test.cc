// Damaged archives through the host exports: members behind a wrong header CRC or a
// decoy signature are listed and extracted alike through all three opens, and each
// finding is one Diag-level record naming the archive, the member and the fault.
#include <gtest/gtest.h>

#include "tests/plugin/plugin_test_util.h"
#include "tests/plugin/three_opens.h"
#include "tests/support/diag_capture.h"

namespace plugintest {
namespace {

using testsupport::RarEntry;

// Every member's name and content, through ArchNextItem and the buffer target.
std::vector<std::pair<std::string, std::string>> readAll(Ctx& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int32_t i = 0; i < ctx->memberCount; ++i) {
    const std::string name = ctx.name();
    std::vector<uint8_t> buf(64);
    const int32_t size = int32_t(ctx->unpackedSize);
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx.get(), buf.data(), uint32_t(buf.size()))) << name;
    out.emplace_back(name, std::string(buf.begin(), buf.begin() + size));
  }
  return out;
}

bool mentions(const std::u16string& text, const std::string& what) {
  return text.find(W(what)) != std::u16string::npos;
}

// The Diag records of the open's findings.
std::vector<std::u16string> openRecords(const DiagCapture& diag) {
  std::vector<std::u16string> out;
  for (const CapturedRecord& r : diag.records) {
    if (r.level == UBL_LEVEL_DIAG && r.text.rfind(u"ArchOpenFile: ", 0) == 0) out.push_back(r.text);
  }
  return out;
}

TEST(PluginDamage, KeptMembersAreListedAndExtractedThroughEveryOpen) {
  testsupport::ScratchDir dir;
  TempFolder temp;
  for (RarWriter::Format f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    RarEntry damaged;
    damaged.name = "middle.txt";
    damaged.data = bytesOf("kept anyway");
    damaged.bad_header_crc = true;
    Bytes decoy = {'M', 'Z', 0, 0, 'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 'x', 'y', 0, 0, 0, 0};
    decoy.resize(64, 0);
    RarWriter w(f);
    w.Sfx(decoy).AddFile("first.txt", "one").Add(damaged).AddFile("last.txt", "three");
    const Bytes bytes = w.Build();
    const std::string path = dir.Write("damaged.exe", bytes);
    for (const Opener& o : kOpeners) {
      SCOPED_TRACE(std::string(f == RarWriter::Format::kRar4 ? "RAR 4 " : "RAR 5 ") + o.name);
      DiagCapture diag(UBL_LEVEL_DIAG);
      Ctx ctx;
      ASSERT_EQ(ARCH_OK, o.open(ctx.get(), bytes, path));
      ASSERT_EQ(3, ctx->memberCount);
      EXPECT_EQ(1, ArchDoesMemberExist(ctx.get(), W("middle.txt").c_str()));
      const auto got = readAll(ctx);
      ASSERT_EQ(3u, got.size());
      EXPECT_EQ("kept anyway", got[1].second);
      EXPECT_EQ("three", got[2].second);
      // One record for the member, one for the decoy (the spill writes its own); the
      // extraction pass adds none.
      const auto found = openRecords(diag);
      ASSERT_EQ(2u, found.size());
      EXPECT_TRUE(mentions(found[0], "middle.txt"));
      EXPECT_TRUE(mentions(found[0], "header checksum"));
      EXPECT_TRUE(mentions(found[1], "signature"));
      EXPECT_TRUE(mentions(found[1], "offset 64"));
      EXPECT_EQ(0u, diag.count(UBL_LEVEL_WARN) + diag.count(UBL_LEVEL_ERROR));
    }
  }
}

// Headers read leniently: a member hidden in a directory's data area and a
// name cut at an invalid byte are found under the names an extractor writes,
// and each finding is one record naming the member.
TEST(PluginDamage, LenientReadsAreFoundAndReported) {
  testsupport::ScratchDir dir;
  for (RarWriter::Format f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    SCOPED_TRACE(f == RarWriter::Format::kRar4 ? "RAR 4" : "RAR 5");
    RarWriter inner(f);
    inner.AddFile("hidden.exe", "payload").NoEndBlock();
    const Bytes one = inner.Build();
    RarEntry folder;
    folder.name = "docs";
    folder.directory = true;
    folder.attr = 0x10;
    folder.packed = Bytes(one.begin() + long(inner.header_offsets()[0]), one.end());
    RarEntry cut;
    cut.name = "x";
    cut.data = bytesOf("cut name");
    cut.raw_name = f == RarWriter::Format::kRar4 ? Bytes{'b', '.', 'e', 'x', 'e', 0, 'p', 'd', 'f'}
                                                 : Bytes{'b', '.', 'e', 'x', 'e', 0xA0, 'p', 'd', 'f'};
    RarWriter w(f);
    w.AddFile("first.txt", "one").Add(folder).Add(cut);
    DiagCapture diag(UBL_LEVEL_DIAG);
    Ctx ctx;
    ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(dir.Write("lenient.rar", w.Build())).c_str(), 0));
    EXPECT_EQ(1, ArchDoesMemberExist(ctx.get(), W("hidden.exe").c_str()));
    EXPECT_EQ(1, ArchDoesMemberExist(ctx.get(), W("b.exe").c_str()));
    const auto found = openRecords(diag);
    ASSERT_EQ(2u, found.size());
    EXPECT_TRUE(mentions(found[0], "docs"));
    EXPECT_TRUE(mentions(found[0], "data area"));
    EXPECT_TRUE(mentions(found[1], "b.exe"));
    EXPECT_TRUE(mentions(found[1], "name"));
  }
}

// A quick-open cache that renames a member: the host gets the cached name (what
// the user's extractor writes) and then the body's, each found and extracted with
// its bytes through every open, one record for each and one for the archive.
TEST(PluginDamage, QuickOpenCacheAndBodyAreBothListed) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.AddFile("a.txt", "alpha").AddFile("b.txt", "bravo");
  RarEntry renamed;
  renamed.name = "b.exe";
  renamed.data = bytesOf("bravo");
  testsupport::RarQuickOpen qo;
  qo.records.push_back(testsupport::RarQuickOpenRecord{0, {}, {}, {}, false, false});
  qo.records.push_back(testsupport::RarQuickOpenRecord{1, {}, renamed, {}, false, false});
  w.QuickOpen(qo);
  const Bytes bytes = w.Build();
  const std::string path = dir.Write("quick.rar", bytes);
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    DiagCapture diag(UBL_LEVEL_DIAG);
    Ctx ctx;
    ASSERT_EQ(ARCH_OK, o.open(ctx.get(), bytes, path));
    ASSERT_EQ(3, ctx->memberCount);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a.txt", "alpha"}, {"b.exe", "bravo"}, {"b.txt", "bravo"}};
    EXPECT_EQ(want, readAll(ctx));
    const auto found = openRecords(diag);
    // The lookups walk the same list.
    Ctx again;
    ASSERT_EQ(ARCH_OK, o.open(again.get(), bytes, path));
    ASSERT_EQ(1, ArchFindItemByPath(again.get(), W("b.exe").c_str()));
    EXPECT_EQ(1, again->currentIndex);
    ASSERT_EQ(1, ArchFindItemByPath(again.get(), W("b.txt").c_str()));
    EXPECT_EQ(2, again->currentIndex);
    std::vector<uint8_t> buf(8);
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(again.get(), buf.data(), uint32_t(buf.size())));
    EXPECT_EQ("bravo", std::string(buf.begin(), buf.begin() + 5));
    ASSERT_EQ(3u, found.size());
    EXPECT_TRUE(mentions(found[0], "b.exe"));
    EXPECT_TRUE(mentions(found[0], "quick-open cache"));
    EXPECT_TRUE(mentions(found[1], "b.txt"));
    EXPECT_TRUE(mentions(found[1], "archive's body"));
    EXPECT_TRUE(mentions(found[2], "disagrees"));
  }
}

// Names longer than the engine's header record are kept whole: two members that
// share their first 1,023 units stay apart, and each is found by its real name.
TEST(PluginDamage, LongNamesStayWholeAndApart) {
  testsupport::ScratchDir dir;
  for (RarWriter::Format f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    SCOPED_TRACE(f == RarWriter::Format::kRar4 ? "RAR 4" : "RAR 5");
    const std::string stem = std::string(1100, 'd') + "/" + std::string(200, 'n');
    RarWriter w(f);
    w.AddFile(stem + ".txt", "text").AddFile(stem + ".exe", "program");
    Ctx ctx;
    ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(dir.Write("long.rar", w.Build())).c_str(), 0));
    ASSERT_EQ(2, ctx->memberCount);
    EXPECT_EQ(stem + ".txt", ctx.name());
    EXPECT_EQ(1, ArchDoesMemberExist(ctx.get(), W(stem + ".txt").c_str()));
    ASSERT_EQ(1, ArchFindItemByPath(ctx.get(), W(stem + ".exe").c_str()));
    EXPECT_EQ(1, ctx->currentIndex);
    EXPECT_EQ(stem + ".exe", ctx.name());
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx.get(), buf.data(), uint32_t(buf.size())));
    EXPECT_EQ("program", std::string(buf.begin(), buf.begin() + 7));
    EXPECT_EQ(0, ArchDoesMemberExist(ctx.get(), W(stem.substr(0, 1023)).c_str()));
  }
}

TEST(PluginDamage, CutShortArchivesAndDecoysAlone) {
  testsupport::ScratchDir dir;
  // Cut inside the last member's data: the whole members extract, the cut one fails,
  // and one record names it.
  RarWriter w(RarWriter::Format::kRar4);
  w.AddFile("whole.txt", "all here").AddFile("cut.txt", std::string(200, 'c'));
  Bytes bytes = w.Build();
  bytes.resize(bytes.size() - 50);
  {
    DiagCapture diag(UBL_LEVEL_DIAG);
    Ctx ctx;
    ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(dir.Write("cut.rar", bytes)).c_str(), 0));
    ASSERT_EQ(2, ctx->memberCount);
    const auto found = openRecords(diag);
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(mentions(found[0], "cut.txt"));
    EXPECT_TRUE(mentions(found[0], "cut short"));
    std::vector<uint8_t> buf(300);
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx.get(), buf.data(), uint32_t(buf.size())));
    EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToBuffer(ctx.get(), buf.data(), uint32_t(buf.size())));
  }
  // A decoy and no archive behind it: the open fails as for any non-archive.
  const Bytes decoy = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                       9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  Ctx ctx;
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenFile(ctx.get(), W(dir.Write("decoy.rar", decoy)).c_str(), 0));
  EXPECT_TRUE(ctx.empty());
}

}  // namespace
}  // namespace plugintest
