// Files and folders the host shares with other users: special files answer at once
// and never receive a member, a spill has no sibling volumes, an archive is read
// through the descriptor opened once, a failed destination costs one member only, a
// refused password leaves none, and the plug-in never writes into the archive it reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "stream/abstract_stream.h"
#include "tests/plugin/plugin_test_util.h"
#include "tests/support/fault_env.h"
#include "ubl/temp_path.h"

namespace plugintest {
namespace {

// A host stream over bytes in memory that counts its reads.
class BytesStream : public cAbstractStream {
 public:
  explicit BytesStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  uint32_t open(uint32_t, uint32_t) override { return 0; }
  uint32_t read(uint8_t* dest, int64_t count, int64_t* got) override {
    ++reads_;
    const int64_t n = std::min<int64_t>(count, int64_t(bytes_.size()) - pos_);
    std::memcpy(dest, bytes_.data() + pos_, size_t(n));
    pos_ += n;
    *got = n;
    return 0;
  }
  uint32_t write(const uint8_t*, int64_t, int64_t*) override { return kFail; }
  uint32_t flush() override { return 0; }
  uint32_t close() override { return kFail; }
  int64_t length() override { return int64_t(bytes_.size()); }
  uint32_t seek(int64_t offset, int32_t) override {
    pos_ = offset;
    return 0;
  }
  int64_t tell() override { return pos_; }
  uint32_t truncate() override { return kFail; }
  uint32_t copyFromStream(cAbstractStream*, int64_t, int64_t*) override { return kFail; }
  void setMode(uint32_t m) override { mMode = m; }
  int reads() const { return reads_; }

 private:
  static constexpr uint32_t kFail = 0x80000002;
  Bytes bytes_;
  int64_t pos_ = 0;
  int reads_ = 0;
};

bool FolderIsEmpty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  int n = 0;
  while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
  closedir(d);
  return n == 0;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { alarm(60); }  // a call that waits for a peer fails the run
  void TearDown() override { alarm(0); }
  std::string Fifo(const std::string& name) {
    const std::string p = dir_.path() + "/" + name;
    EXPECT_EQ(0, mkfifo(p.c_str(), 0666));
    return p;
  }
  // Two members, a.txt (3000 bytes) crossing from part1 into part2, and b.txt.
  std::vector<Bytes> Volumes() const {
    RarWriter w(RarWriter::Format::kRar5);
    w.AddFile("a.txt", std::string(3000, 'a')).AddFile("b.txt", "bee");
    return w.BuildVolumes(2000);
  }
  TempFolder temp_;
  testsupport::ScratchDir dir_;
  Ctx ctx_;
  const Bytes archive_ = numberedArchive(3);
};

TEST_F(SharedFolderTest, SpecialFilesAnswerAtOnce) {
  const std::string fifo = Fifo("fifo");
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenFile(ctx_.get(), W(fifo).c_str(), 0));
  EXPECT_TRUE(ctx_.empty());
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0,
                                        W(fifo).c_str()));
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenFile(ctx_.get(), W(dir_.path()).c_str(), 0));

  // A destination FIFO, with a reader waiting on it: refused, and the reader gets nothing.
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0, nullptr));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(fifo).c_str()));
  EXPECT_EQ(1, ctx_->currentIndex);
  char got[16];
  EXPECT_GE(0, read(reader, got, sizeof got)) << "member content reached the FIFO";
  close(reader);
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(fifo).c_str()));  // no reader
  EXPECT_EQ(2, ctx_->currentIndex);
  // The null device is the one special file a destination may be: the member is
  // decoded, checked and dropped.
  EXPECT_EQ(ARCH_OK, ArchReadMemberToFile(ctx_.get(), u"/dev/null"));
  EXPECT_EQ(3, ctx_->currentIndex);

  // A sibling volume that is a FIFO: the member that continues there fails at once.
  const std::string first = dir_.WriteVolumes("set", Volumes());
  const std::string second = dir_.path() + "/set.part2.rar";
  ASSERT_EQ(0, unlink(second.c_str()));
  ASSERT_EQ(0, mkfifo(second.c_str(), 0666));
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), W(first).c_str(), 0));
  uint8_t buf[3000];
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
}

TEST_F(SharedFolderTest, StreamSpillOntoAFifoAndAnOversizedStream) {
  const std::string fifo = Fifo("fifo");
  BytesStream s(archive_);
  EXPECT_EQ(ARCH_STAT_ERR_SHORT_WRITE, ArchOpenStream(ctx_.get(), &s, W(fifo).c_str()));
  // A stream that claims more than a spill takes is refused before a byte is copied.
  struct Huge : BytesStream {
    using BytesStream::BytesStream;
    int64_t length() override { return INT64_MAX; }
  } huge(archive_);
  EXPECT_EQ(ARCH_STAT_ERR_TOO_BIG, ArchOpenStream(ctx_.get(), &huge, nullptr));
  EXPECT_EQ(0, huge.reads());
  EXPECT_TRUE(ctx_.empty());
  EXPECT_TRUE(temp_.spills().empty());
}

// Another user plants a FIFO at the destination and reads it: the decrypted or plain
// member never flows to them. Run as a real second user where the tests run as root.
TEST_F(SharedFolderTest, SecondUserReadingAPlantedFifoGetsNothing) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  char shared[] = "/tmp/arcunpack-shared-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(shared));
  ASSERT_EQ(0, chmod(shared, 01777));  // a shared folder, as /tmp is
  const std::string fifo = std::string(shared) + "/dest";
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'mkfifo " +
                          fifo + " && timeout 5 cat " + fifo + "'";
  FILE* other = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, other);
  struct stat st;
  for (int i = 0; i < 500 && stat(fifo.c_str(), &st) != 0; ++i) usleep(10000);
  usleep(100000);  // let the reader open its end
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0, nullptr));
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(fifo).c_str()));
  std::string received;
  char c;
  while (fread(&c, 1, 1, other) == 1) received += c;
  pclose(other);
  EXPECT_EQ("", received);
  unlink(fifo.c_str());
  rmdir(shared);
}

TEST_F(SharedFolderTest, ASpilledArchiveHasNoSiblings) {
  const std::vector<Bytes> v = Volumes();
  const std::string first = dir_.WriteVolumes("set", v);
  uint8_t buf[3000];
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), W(first).c_str(), 0));
  EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));  // crosses volumes
  // The same first volume spilled beside its real second volume: never read.
  const std::string spill = dir_.path() + "/copy.part1.rar";
  dir_.Write("copy.part2.rar", v[1]);
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), v[0].data(), uint32_t(v[0].size()), 0,
                                    W(spill).c_str()));
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
}

// Both passes read the descriptor the open made; each volume is opened by name once.
TEST_F(SharedFolderTest, EveryFileIsOpenedOnce) {
  const std::string single = dir_.Write("one.rar", archive_);
  const std::string first = dir_.WriteVolumes("set", Volumes());
  testsupport::FaultEnv env;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), W(single).c_str(), 0));
  EXPECT_EQ(1, env.opens());
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), W(first).c_str(), 0));
  EXPECT_EQ(1 + 1 + 1, env.opens());  // the first volume's descriptor, then part2 by name
  uint8_t buf[3000];
  EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
  EXPECT_EQ(3, env.opens());
}

TEST_F(SharedFolderTest, AFailedDestinationCostsThatMemberOnly) {
  if (!testsupport::CorpusAvailable()) GTEST_SKIP() << "corpus not found";
  const std::u16string path = W(testsupport::CorpusDir() + "/junrar_rar4-solid.rar");
  for (const bool diskFull : {false, true}) {
    SCOPED_TRACE(diskFull ? "disk full" : "destination cannot be created");
    ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), path.c_str(), 0));
    ASSERT_GE(ctx_->memberCount, 3);
    const std::string dest = diskFull ? dir_.path() + "/out" : dir_.path() + "/missing/out";
    if (diskFull) platFileSetWriteAllowanceForTesting(3);  // members hold 6 bytes
    EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(dest).c_str()));
    platFileSetWriteAllowanceForTesting(-1);
    EXPECT_EQ(1, ctx_->currentIndex);
    while (ctx_->currentIndex < ctx_->memberCount) {
      std::vector<uint8_t> buf(ctx_->unpackedSize + 1);
      EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf.data(), uint32_t(buf.size())))
          << ctx_.name();
    }
  }
}

TEST_F(SharedFolderTest, ARefusedPasswordLeavesNone) {
  RarWriter w(RarWriter::Format::kRar5);
  testsupport::RarPassword p;
  p.password = "secret";
  p.salt = Bytes(16, 7);
  testsupport::RarEntry e;
  e.name = "x.txt";
  e.data = bytesOf("hidden");
  testsupport::EncryptEntry(&e, RarWriter::Format::kRar5, p);
  w.Add(e);
  const Bytes bytes = w.Build();
  ASSERT_EQ(ARCH_OK, ArchSetEncryptionKey(ctx_.get(), u"secret"));
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), bytes.data(), uint32_t(bytes.size()), 0, nullptr));
  const char16_t unpaired[] = {0xD800, 0};
  EXPECT_EQ(ARCH_E_FAILED, ArchSetEncryptionKey(ctx_.get(), unpaired));
  char buf[6];
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
}

// The plug-in never writes into a file it reads: a temporary path or destination that
// is the open archive is refused, and the archive keeps working.
TEST_F(SharedFolderTest, TheArchiveItselfIsNeverATargetOrASpill) {
  RarWriter w(RarWriter::Format::kRar4);
  w.AddDir("d").AddFile("f.txt", "content f");
  const Bytes withDir = w.Build();
  const std::string spill = dir_.path() + "/spill.rar";
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), withDir.data(), uint32_t(withDir.size()), 0,
                                    W(spill).c_str()));
  EXPECT_EQ(ARCH_E_OPEN, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0,
                                        W(spill).c_str()));
  BytesStream s(archive_);
  EXPECT_EQ(ARCH_STAT_ERR_SHORT_WRITE, ArchOpenStream(ctx_.get(), &s, W(spill).c_str()));
  EXPECT_EQ(2, ctx_->memberCount);
  // The directory member would delete a file at its destination; not this one.
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(spill).c_str()));
  EXPECT_EQ(0, ctx_->currentIndex);
  ASSERT_EQ(1, ArchNextItem(ctx_.get()));
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(spill).c_str()));
  EXPECT_EQ(std::string(withDir.begin(), withDir.end()), fileText(spill));

  const std::string file = dir_.Write("a.rar", archive_);
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx_.get(), W(file).c_str(), 0));
  EXPECT_EQ(ARCH_E_FAILED, ArchReadMemberToFile(ctx_.get(), W(file).c_str()));
  EXPECT_EQ(std::string(archive_.begin(), archive_.end()), fileText(file));
  char buf[9];
  EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx_.get(), buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, "content 1", 9));
}

TEST_F(SharedFolderTest, ARelativeTempFolderSurvivesAChdir) {
  const std::string rel = "spills";
  ASSERT_EQ(0, mkdir((dir_.path() + "/" + rel).c_str(), 0700));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  setenv("TEMP", rel.c_str(), 1);
  PlatFile f = PLAT_NO_FILE;
  char16_t* made = ublCreateTempW(u"T", u"K", &f);
  ASSERT_NE(nullptr, made);
  ASSERT_EQ(0, chdir(cwd));
  const std::string name = testsupport::Utf16ToUtf8(made);
  const std::string want = dir_.path() + "/" + rel + "/QTK_T_K_";
  EXPECT_EQ(want, name.substr(0, want.size()));
  EXPECT_TRUE(fileExists(name));
  unlink(name.c_str());
  platFileClose(f);
  ublFreeTempPath(made);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  ASSERT_EQ(ARCH_OK, ArchOpenBuffer(ctx_.get(), archive_.data(), archive_.size(), 0, nullptr));
  ASSERT_EQ(0, chdir(cwd));
  ArchClose(ctx_.get());
  EXPECT_TRUE(FolderIsEmpty(dir_.path() + "/" + rel));
}

}  // namespace
}  // namespace plugintest
