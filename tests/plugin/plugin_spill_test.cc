// ArchOpenBuffer and ArchOpenStream: temporary files that leave no name behind, caller
// paths that end up holding exactly the archive, the 32768-byte copy of a host stream,
// and failures that leave the context as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/records.h"
#include "stream/abstract_stream.h"
#include "tests/plugin/plugin_test_util.h"

namespace plugintest {
namespace {

// A host stream over bytes in memory that records its reads. `lengthAnswer` overrides
// what `length` says; `shortBy` makes every read deliver that many bytes less.
class FakeHostStream : public cAbstractStream {
 public:
  explicit FakeHostStream(Bytes bytes)
      : lengthAnswer(int64_t(bytes.size())), bytes_(std::move(bytes)) {}
  ~FakeHostStream() override { *destroyed = true; }

  int64_t lengthAnswer;
  int64_t shortBy = 0;
  bool failSeek = false;
  std::vector<int64_t> reads;
  bool* destroyed = &ownDestroyed_;

  uint32_t open(uint32_t, uint32_t) override { return 0; }
  uint32_t read(uint8_t* dest, int64_t count, int64_t* got) override {
    reads.push_back(count);
    int64_t n = std::min<int64_t>(count - shortBy, int64_t(bytes_.size()) - pos_);
    if (n < 0) n = 0;
    std::memcpy(dest, bytes_.data() + pos_, size_t(n));
    pos_ += n;
    *got = n;
    return 0;
  }
  uint32_t write(const uint8_t*, int64_t, int64_t*) override { return kFail; }
  uint32_t flush() override { return 0; }
  uint32_t close() override { return kFail; }  // never to be called by the plug-in
  int64_t length() override { return lengthAnswer; }
  uint32_t seek(int64_t offset, int32_t origin) override {
    if (failSeek) return kFail;
    pos_ = origin == FIO_SEEK_BEGIN ? offset : pos_ + offset;
    return 0;
  }
  int64_t tell() override { return pos_; }
  uint32_t truncate() override { return kFail; }
  uint32_t copyFromStream(cAbstractStream*, int64_t, int64_t*) override { return kFail; }
  void setMode(uint32_t m) override { mMode = m; }
  void moveTo(int64_t p) { pos_ = p; }

 private:
  static constexpr uint32_t kFail = 0x80000002;
  Bytes bytes_;
  int64_t pos_ = 0;
  bool ownDestroyed_ = false;
};

class SpillTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  Ctx ctx_;
  const Bytes archive_ = numberedArchive(2);
  const Bytes other_ = numberedArchive(5);
};

// A generated spill loses its name as soon as it is created: nothing is left in TEMP
// while the archive is open, nor if the host were killed at any moment, the stream
// copy included.
TEST_F(SpillTest, GeneratedSpillsLeaveNoNameBehind) {
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0, nullptr));
  EXPECT_TRUE(temp_.spills().empty());
  EXPECT_EQ(2, ctx_->memberCount);
  EXPECT_NE(nullptr, ctx_->spill);

  struct WatchingStream : FakeHostStream {
    WatchingStream(Bytes b, const TempFolder* t) : FakeHostStream(std::move(b)), temp(t) {}
    uint32_t read(uint8_t* dest, int64_t count, int64_t* got) override {
      seen += temp->spills().size();
      return FakeHostStream::read(dest, count, got);
    }
    const TempFolder* temp;
    size_t seen = 0;
  };
  Bytes big = other_;
  big.resize(70000, 0);  // three chunks; bytes after the end block are ignored
  WatchingStream s(big, &temp_);
  ASSERT_EQ(ARCH_OK, ArchOpenStream(ctx_.get(), &s, nullptr));
  EXPECT_EQ(3u, s.reads.size());
  EXPECT_EQ(0u, s.seen) << "a spill name was visible during the copy";
  EXPECT_EQ(5, ctx_->memberCount);
  char buf[9];
  for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(i, ArchNextItem(ctx_.get()));
  EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, "content 3", 9));
  ArchClose(ctx_.get());
  EXPECT_TRUE(ctx_.empty());
  EXPECT_TRUE(temp_.spills().empty());
}

TEST_F(SpillTest, FailedOpenOfASpillDeletesIt) {
  // 20 bytes: written, refused as empty, deleted.
  EXPECT_EQ(ARCH_E_EMPTY, ArchOpenBuffer(ctx_.get(), archive_.data(), 20, 0, nullptr));
  EXPECT_TRUE(temp_.spills().empty());
  EXPECT_TRUE(ctx_.empty());
  const Bytes junk(100, 'j');
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenBuffer(ctx_.get(), junk.data(), junk.size(), 0, nullptr));
  EXPECT_TRUE(temp_.spills().empty());
  for (int64_t length : {int64_t(0), int64_t(-1)}) {
    FakeHostStream s(archive_);
    s.lengthAnswer = length;
    EXPECT_EQ(ARCH_E_EMPTY, ArchOpenStream(ctx_.get(), &s, nullptr));
    EXPECT_TRUE(s.reads.empty());
    EXPECT_TRUE(temp_.spills().empty());
  }
}

TEST_F(SpillTest, CallerSuppliedPathsAreNeverDeleted) {
  testsupport::ScratchDir dir;
  const std::string mine = dir.path() + "/mine.rar";
  ASSERT_EQ(ARCH_OK,
            ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0, W(mine).c_str()));
  ArchClose(ctx_.get());
  EXPECT_EQ(std::string(archive_.begin(), archive_.end()), fileText(mine));

  // Whatever a longer, older file held, the spill holds exactly the archive. The stream
  // spill needs the file to exist.
  for (const bool stream : {false, true}) {
    const std::string longer = dir.Write("longer.rar", Bytes(archive_.size() + 7, 'Z'));
    FakeHostStream s(archive_);
    ASSERT_EQ(ARCH_OK, stream ? ArchOpenStream(ctx_.get(), &s, W(longer).c_str())
                              : ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0,
                                               W(longer).c_str()));
    ArchClose(ctx_.get());
    EXPECT_EQ(std::string(archive_.begin(), archive_.end()), fileText(longer)) << stream;
  }
  EXPECT_TRUE(temp_.spills().empty());

  const std::string absent = dir.path() + "/absent.rar";
  FakeHostStream t(archive_);
  EXPECT_EQ(int32_t(0x8000003b), ArchOpenStream(ctx_.get(), &t, W(absent).c_str()));
  EXPECT_FALSE(fileExists(absent));
}

TEST_F(SpillTest, StreamIsCopiedFromOffsetZeroIn32768ByteChunks) {
  Bytes big = other_;
  big.resize(32769, 0);  // trailing bytes after the end block are ignored by the engine
  FakeHostStream s(big);
  bool destroyed = false;
  s.destroyed = &destroyed;
  s.moveTo(1234);
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("spill.rar", {});
  ASSERT_EQ(ARCH_OK, ArchOpenStream(ctx_.get(), &s, W(path).c_str()));
  EXPECT_EQ((std::vector<int64_t>{32768, 1}), s.reads);
  EXPECT_EQ(5, ctx_->memberCount);
  EXPECT_EQ(std::string(big.begin(), big.end()), fileText(path));
  EXPECT_FALSE(destroyed);
}

// Failures of the spill itself leave an archive that was open untouched: same cursor,
// same (nameless) temporary file, and no new one.
TEST_F(SpillTest, SpillFailuresLeaveTheOpenArchiveAlone) {
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), other_.data(), other_.size(), 0, nullptr));
  ASSERT_EQ(1, ArchNextItem(ctx_.get()));
  struct Case {
    const char* what;
    int64_t shortBy;
    bool failSeek;
    int32_t want;
  } cases[] = {
      {"short read", 1, false, int32_t(0x8000003a)},
      {"seek fails", 0, true, int32_t(0x8000003a)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostStream s(archive_);
    s.shortBy = c.shortBy;
    s.failSeek = c.failSeek;
    EXPECT_EQ(c.want, ArchOpenStream(ctx_.get(), &s, nullptr));
    EXPECT_TRUE(temp_.spills().empty());
    EXPECT_EQ(1, ctx_->currentIndex);
    EXPECT_EQ("f1.txt", ctx_.name());
  }
  EXPECT_EQ(ARCH_E_FAILED, ArchOpenStream(ctx_.get(), nullptr, nullptr));
  EXPECT_EQ(ARCH_E_FAILED, ArchOpenBuffer(ctx_.get(), nullptr, 5, 0, nullptr));
  EXPECT_EQ(ARCH_E_FAILED, ArchOpenBuffer(nullptr, archive_.data(), archive_.size(), 0, nullptr));
  EXPECT_EQ(1, ctx_->currentIndex);
  char buf[9];
  EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, "content 1", 9));
}

}  // namespace
}  // namespace plugintest
