// ArchInit, ArchClose, the unsupported operations and describeMember.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/utf.h"
#include "plugin/arcunpack.h"
#include "plugin/cursor.h"
#include "plugin/records.h"
#include "ubl/memory.h"
#include "ubl/temp_path.h"

namespace {

// Narrows the UTF-16 path into a 4096-byte buffer and returns true when stat() succeeds, whatever
// the kind of file.
bool exists(const char16_t* path) {
  char narrow[4096];
  platWideToUtf8(path, narrow, sizeof narrow);
  struct stat st;
  return stat(narrow, &st) == 0;
}

// ArchInit accepts a null pointer. Given a struct filled with 0xAB, it overwrites all three values
// on every call, with the same results on the second round.
TEST(ArchInitTest, FillsTheThreeValuesEveryTime) {
  EXPECT_EQ(ARCH_OK, ArchInit(nullptr));
  for (int round = 0; round < 2; ++round) {
    ArchInitInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(ARCH_OK, ArchInit(&info));
    EXPECT_EQ(57u, info.value1);
    EXPECT_EQ(1612u, info.value2);
    EXPECT_EQ(1u, info.value3);
  }
}

// Every remove or write entry point answers ARCH_E_UNSUPPORTED, both for null arguments and for a
// context with real ones.
TEST(UnsupportedTest, AlwaysAnswer34) {
  ArchContext ctx = {};
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchRemoveMember(nullptr, nullptr));
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchRemoveMember(&ctx, u"a"));
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchWriteMemberFromBuffer(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchWriteMemberFromBuffer(&ctx, u"a", "x", 1));
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchWriteMemberFromFile(nullptr, nullptr, nullptr));
  EXPECT_EQ(ARCH_E_UNSUPPORTED, ArchWriteMemberFromFile(&ctx, u"a", u"/nonexistent"));
}

// ArchClose on null returns ARCH_OK. Closing a zeroed context twice leaves it byte-for-byte zero.
TEST(ArchCloseTest, NullEmptyAndRepeatedAreHarmless) {
  EXPECT_EQ(ARCH_OK, ArchClose(nullptr));
  ArchContext ctx = {};
  EXPECT_EQ(ARCH_OK, ArchClose(&ctx));
  EXPECT_EQ(ARCH_OK, ArchClose(&ctx));
  ArchContext zero = {};
  EXPECT_EQ(0, std::memcmp(&zero, &ctx, sizeof ctx));
}

// Builds the "open" picture by hand: a state with records, a full index with a
// password, and optionally a spill holder.
void attachOpenArchive(ArchContext* ctx) {
  // The state and index are allocated with new and left for ArchClose to free. An ASSERT failure
  // here returns only from this helper, not from the calling test.
  ctx->state = new RarState;
  ctx->index = new MemberIndex;
  ASSERT_TRUE(memberIndexAppend(ctx->index, u"a.txt"));
  ASSERT_TRUE(memberIndexAppend(ctx->index, u"dir/\u00e9.bin"));
  ctx->index->password = ublWideToNarrowDup(u"secret");
  // Two names, with the cursor on the second one, so the checks after a close can tell the kept
  // count and cursor from zeros.
  ctx->memberCount = ctx->index->count;
  ctx->currentIndex = 1;
}

TEST(ArchCloseTest, ReleasesEverythingAndKeepsDescriptiveFields) {
  ArchContext ctx = {};
  attachOpenArchive(&ctx);
  // describeMember points memberName into the state. The flags, method and size are then
  // overwritten with distinct values to prove that close keeps them.
  describeMember(&ctx, ctx.state);
  ctx.flags[0] = ctx.flags[1] = 1;
  ctx.method = 0x33;
  ctx.unpackedSize = 77;
  // This is a plain struct copy: its pointers refer to memory that the close frees, so only the
  // flags are compared against it.
  ArchContext before = ctx;

  EXPECT_EQ(ARCH_OK, ArchClose(&ctx));
  EXPECT_EQ(nullptr, ctx.state);
  EXPECT_EQ(nullptr, ctx.spill);
  EXPECT_EQ(nullptr, ctx.index);
  EXPECT_EQ(nullptr, ctx.memberName);
  EXPECT_EQ(0, std::memcmp(before.flags, ctx.flags, sizeof ctx.flags));
  EXPECT_EQ(0x33u, ctx.method);
  EXPECT_EQ(2, ctx.memberCount);
  EXPECT_EQ(1, ctx.currentIndex);
  EXPECT_EQ(77u, ctx.unpackedSize);
}

// A spill holder owns no path: closing releases it and deletes no file by name.
TEST(ArchCloseTest, ReleasesTheSpillHolderAndDeletesNoFile) {
  // This file belongs to the caller and is made outside the context. The default-constructed spill
  // holder knows no path, so closing must release the holder without deleting this file.
  char16_t* callers = ublGenTempW(nullptr, nullptr, u"ZRAR", u"OPEN");
  ASSERT_NE(nullptr, callers);
  ArchContext ctx = {};
  attachOpenArchive(&ctx);
  ctx.spill = new TempFileHolder;
  EXPECT_EQ(ARCH_OK, ArchClose(&ctx));
  EXPECT_EQ(nullptr, ctx.spill);
  EXPECT_TRUE(exists(callers));
  ublDeleteFileW(callers);
  ublFreeTempPath(callers);
}

// An index that holds only a password and no names is still freed, and the field is set to null.
TEST(ArchCloseTest, PasswordOnlyIndexIsReleased) {
  ArchContext ctx = {};
  ctx.index = new MemberIndex;
  ctx.index->password = ublWideToNarrowDup(u"pw");
  EXPECT_EQ(ARCH_OK, ArchClose(&ctx));
  EXPECT_EQ(nullptr, ctx.index);
}

TEST(DescribeMemberTest, DescribesTheCurrentMember) {
  struct {
    unsigned headerFlags, archiveFlags;
    int32_t memberCount;
    uint8_t expected[9];  // position 4 is never written: stays 0xEE
  } cases[] = {
      {0, 0, 3, {1, 1, 0, 0, 0xEE, 0, 0, 0, 0}},
      {RHDF_ENCRYPTED, 0, 3, {1, 1, 0, 0, 0xEE, 1, 0, 0, 0}},
      {RHDF_ENCRYPTED | RHDF_SOLID, ROADF_SIGNED | ROADF_SOLID, 1,
       {1, 1, 0, 0, 0xEE, 1, 1, 0, 0}},
      {0, ROADF_SIGNED, 0, {1, 1, 0, 0, 0xEE, 0, 1, 0, 1}},
      {0, 0, -1, {1, 1, 0, 0, 0xEE, 0, 0, 0, 0}},  // compared as unsigned
  };
  for (const auto& c : cases) {
    // The context is filled with 0xEE so that every byte describeMember leaves unwritten shows as
    // 0xEE in the expected flags.
    ArchContext ctx;
    std::memset(&ctx, 0xEE, sizeof ctx);
    ctx.memberCount = c.memberCount;
    ctx.currentIndex = 5;
    RarState state;
    state.handle = reinterpret_cast<RARHANDLE>(&state);  // any live handle
    state.headerRecord.Flags = c.headerFlags;
    state.openRecord.Flags = c.archiveFlags;
    state.headerRecord.Method = 0x35;
    state.headerRecord.UnpSize = 0xFFFFFFFFu;
    state.headerRecord.UnpSizeHigh = 1;  // 4 GiB or more saturates
    // The terminator is copied too. ctx.memberName must end up pointing at this very array, which
    // the pointer comparison below checks.
    std::memcpy(state.headerRecord.FileNameW, u"m.txt", sizeof u"m.txt");

    describeMember(&ctx, &state);
    EXPECT_EQ(0, std::memcmp(c.expected, ctx.flags, 9)) << c.headerFlags << "/" << c.archiveFlags;
    EXPECT_EQ(0x35u, ctx.method);
    EXPECT_EQ(0xFFFFFFFFu, ctx.unpackedSize);
    EXPECT_EQ(state.headerRecord.FileNameW, ctx.memberName);
    // describeMember reads the count to set flag 8 but moves neither the cursor nor the count.
    EXPECT_EQ(5, ctx.currentIndex);
    EXPECT_EQ(c.memberCount, ctx.memberCount);
  }
}

// unpackedSize shows sizes below 4 GiB as they are and saturates at 0xFFFFFFFF from
// 4 GiB up: a size of 2^32 + 16 never shows as 16.
TEST(DescribeMemberTest, SizesOf4GiBOrMoreSaturate) {
  // shown is low when high is 0, and 0xFFFFFFFF otherwise. For example, {16, 1} is 2^32 + 16 and
  // shows 0xFFFFFFFF, and a high word with only its top bit set saturates the same way.
  const struct {
    unsigned low, high, shown;
  } cases[] = {
      {16, 0, 16},
      {0xFFFFFFFEu, 0, 0xFFFFFFFEu},
      {0, 1, 0xFFFFFFFFu},
      {16, 1, 0xFFFFFFFFu},
      {0, 0x80000000u, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    ArchContext ctx = {};
    RarState state;
    state.handle = reinterpret_cast<RARHANDLE>(&state);
    state.headerRecord.UnpSize = c.low;
    state.headerRecord.UnpSizeHigh = c.high;
    describeMember(&ctx, &state);
    EXPECT_EQ(c.shown, ctx.unpackedSize) << c.high << ":" << c.low;
  }
}

// The 100 appends force the index to grow. Entry i is "n" followed by i % 7 x's, so entry 6 has
// six x's and entry 98 has none. Clearing resets the count to 0 and leaves the index usable before
// it is destroyed.
TEST(MemberIndexTest, GrowsAndKeepsOrder) {
  MemberIndex* index = new MemberIndex;
  for (int i = 0; i < 100; ++i) {
    std::u16string name = u"n" + std::u16string(size_t(i % 7), u'x');
    ASSERT_TRUE(memberIndexAppend(index, name.c_str()));
  }
  EXPECT_EQ(100, index->count);
  EXPECT_EQ(std::u16string(u"nxxxxxx"), std::u16string(index->names[6]));
  EXPECT_EQ(std::u16string(u"n"), std::u16string(index->names[98]));
  memberIndexClearNames(index);
  EXPECT_EQ(0, index->count);
  EXPECT_TRUE(memberIndexAppend(index, u"again"));
  memberIndexDestroy(index);
}

}  // namespace
