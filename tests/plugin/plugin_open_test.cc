// ArchOpenFile: the size gate, the two passes, re-opening, and the Empty context after
// every failure.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/records.h"
#include "tests/plugin/plugin_test_util.h"

namespace plugintest {
namespace {

// Fixture for the open tests: each test gets its own scratch directory, and write() stores the
// given bytes there under the given name and returns the path that is then passed to ArchOpenFile
// through W().
class OpenFileTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
  std::string write(const std::string& name, const Bytes& b) { return dir_.Write(name, b); }
};

// The cases sit on either side of the size gate: 20 bytes, even when they are the start of a real
// archive, answer ARCH_E_EMPTY just as a missing file does, while 21 bytes of junk get past the
// gate and fail as no archive with ARCH_E_OPEN.
TEST_F(OpenFileTest, SizeGateAndUnopenableFiles) {
  const Bytes rar = numberedArchive(1);
  struct Case {
    const char* what;
    Bytes bytes;  // empty: no file at all
    int32_t want;
  } cases[] = {
      {"20 bytes of a RAR archive", Bytes(rar.begin(), rar.begin() + 20), ARCH_E_EMPTY},
      {"21 bytes that are no archive", Bytes(21, 'x'), ARCH_E_OPEN},
      {"missing file", {}, ARCH_E_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty case writes nothing and opens missing.rar in the scratch directory, which no case
    // ever creates.
    const std::string path =
        c.bytes.empty() ? dir_.path() + "/missing.rar" : write("t.rar", c.bytes);
    Ctx ctx;
    // The context is prefilled with recognizable values (all flags 7, cursor 5, count 9), so the
    // checks below show which fields a failed open resets and which it leaves alone.
    std::memset(ctx->flags, 7, sizeof ctx->flags);
    ctx->currentIndex = 5;
    ctx->memberCount = 9;
    EXPECT_EQ(c.want, ArchOpenFile(ctx.get(), W(path).c_str(), 0));
    EXPECT_TRUE(ctx.empty());
    if (c.want == ARCH_E_EMPTY) {
      // On ARCH_E_EMPTY, flags 0 to 3 are zeroed, flags 4 to 7 keep the prefilled 7s, and flag 8
      // is set to 1. Only this result is checked field by field; the ARCH_E_OPEN case checks
      // emptiness alone.
      const uint8_t want[9] = {0, 0, 0, 0, 7, 7, 7, 7, 1};
      EXPECT_EQ(0, std::memcmp(want, ctx->flags, 9));
      EXPECT_EQ(0, ctx->memberCount);
      EXPECT_EQ(5, ctx->currentIndex);  // untouched by the size gate
    }
  }
}

TEST_F(OpenFileTest, OneMemberDescribesItInTheContext) {
  RarWriter w(RarWriter::Format::kRar4);
  w.Authenticity().AddFile("dir/only.txt", "payload");
  const std::string path = write("one.rar", w.Build());
  Ctx ctx;
  // The value 0x5A is preset at position 4, and want expects it there after the open, so the open
  // never writes that position.
  ctx->flags[4] = 0x5A;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(path).c_str(), 0));
  EXPECT_EQ(1, ctx->memberCount);
  EXPECT_EQ(0, ctx->currentIndex);
  // Positions 0 and 1 are set, position 6 follows the archive's Authenticity() signature, position
  // 5 stays 0 because nothing is encrypted, and position 8 stays 0 because the archive has a
  // member.
  const uint8_t want[9] = {1, 1, 0, 0, 0x5A, 0, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(want, ctx->flags, 9));
  EXPECT_EQ("dir/only.txt", ctx.name());
  // The unpacked size is the 7 bytes of "payload".
  EXPECT_EQ(7u, ctx->unpackedSize);
  EXPECT_EQ(0x30u, ctx->method);

  ArchClose(ctx.get());  // descriptive fields survive the close, pointers do not
  EXPECT_EQ(1, ctx->flags[0]);
  EXPECT_EQ(1, ctx->memberCount);
  EXPECT_TRUE(ctx.empty());
  EXPECT_EQ(nullptr, ctx->memberName);
}

// A member declaring 4 GiB or more shows 0xFFFFFFFF, never its size modulo 2^32.
TEST_F(OpenFileTest, SizesOf4GiBOrMoreSaturate) {
  // For each format, three declared sizes are tried: 2^32 + 16 and 2^32 must both show 0xFFFFFFFF,
  // while 0xFFFFFFFE, just under 4 GiB, shows as itself. Only 16 bytes of data exist, so the open
  // depends on the header alone.
  for (auto f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    for (uint64_t declared : {(uint64_t{1} << 32) + 16, uint64_t{1} << 32, uint64_t{0xFFFFFFFE}}) {
      testsupport::RarEntry e;
      e.name = "big";
      e.data = bytesOf("sixteen bytes...");
      e.large = true;
      e.unp_size = declared;
      const std::string path = write("big.rar", RarWriter(f).Add(e).Build());
      Ctx ctx;
      ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(path).c_str(), 0));
      // A nonzero value of declared >> 32 means 4 GiB or more. For example, 2^32 + 16 expects
      // 0xFFFFFFFF, where a plain truncation would give 16.
      EXPECT_EQ(declared >> 32 ? 0xFFFFFFFFu : uint32_t(declared), ctx->unpackedSize) << declared;
    }
  }
}

// In either format, an archive with no members answers ARCH_E_EMPTY, sets flag 8, and keeps no
// state behind.
TEST_F(OpenFileTest, ArchiveWithoutMembersIsEmptyAndLeftEmpty) {
  for (auto f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    const std::string path = write("none.rar", RarWriter(f).Build());
    Ctx ctx;
    EXPECT_EQ(ARCH_E_EMPTY, ArchOpenFile(ctx.get(), W(path).c_str(), 0));
    EXPECT_EQ(1, ctx->flags[8]);
    EXPECT_EQ(0, ctx->memberCount);
    EXPECT_TRUE(ctx.empty());
  }
}

// Names are not deduplicated: "a" appears twice, so the index holds three entries and memberCount
// matches its count.
TEST_F(OpenFileTest, DuplicateNamesAreAllCounted) {
  RarWriter w(RarWriter::Format::kRar5);
  w.AddFile("a", "1").AddFile("b", "2").AddFile("a", "3");
  Ctx ctx;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(write("dup.rar", w.Build())).c_str(), 0));
  EXPECT_EQ(3, ctx->memberCount);
  EXPECT_EQ(3, ctx->index->count);
}

// A null context fails at once. A null path on a context that already holds an archive also fails,
// and it closes that archive first.
TEST_F(OpenFileTest, NullArguments) {
  EXPECT_EQ(ARCH_E_FAILED, ArchOpenFile(nullptr, u"/x", 0));
  Ctx ctx;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(write("a.rar", numberedArchive(2))).c_str(), 0));
  EXPECT_EQ(ARCH_E_FAILED, ArchOpenFile(ctx.get(), nullptr, 0));
  EXPECT_TRUE(ctx.empty());  // the old archive is closed
}

// The key set before the first open is stored narrowed to UTF-8 (é becomes C3 A9). Reopening over
// an open archive keeps that key and restarts the cursor at member 0 of the new archive. A failed
// open drops the index together with the key, so the next successful open has no password.
TEST_F(OpenFileTest, ReopenKeepsThePasswordAFailedOpenLosesIt) {
  const std::string a = write("a.rar", numberedArchive(2));
  const std::string b = write("b.rar", numberedArchive(3));
  Ctx ctx;
  ASSERT_EQ(ARCH_OK, ArchSetEncryptionKey(ctx.get(), u"s\u00e9cret"));
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(a).c_str(), 0));
  ASSERT_EQ(1, ArchNextItem(ctx.get()));
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(b).c_str(), 0));
  EXPECT_EQ(3, ctx->memberCount);
  EXPECT_EQ(0, ctx->currentIndex);
  EXPECT_EQ("f0.txt", ctx.name());
  ASSERT_NE(nullptr, ctx->index->password);
  EXPECT_STREQ(
      "s\xc3\xa9"
      "cret",
      ctx->index->password);

  EXPECT_EQ(ARCH_E_EMPTY, ArchOpenFile(ctx.get(), W(dir_.path() + "/gone.rar").c_str(), 0));
  EXPECT_TRUE(ctx.empty());
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(a).c_str(), 0));
  EXPECT_EQ(nullptr, ctx->index->password);
}

}  // namespace
}  // namespace plugintest
