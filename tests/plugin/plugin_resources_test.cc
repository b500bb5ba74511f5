// Running out of descriptors or memory is never shown as an archive that ended or is
// bad: the opens answer ARCH_E_OPEN with one diagnostic naming the cause, extraction
// answers ARCH_STAT_ERR_NO_MEMORY, and contexts already open keep working.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "tests/plugin/plugin_test_util.h"
#include "tests/support/diag_capture.h"
#include "tests/support/fault_env.h"

namespace plugintest {
namespace {

std::vector<Bytes> ThreeVolumes() {
  RarWriter w(RarWriter::Format::kRar5);
  w.AddFile("a.txt", std::string(3000, 'a')).AddFile("b.txt", std::string(1500, 'b'));
  return w.BuildVolumes(1600);
}

// Lowers the soft limit on descriptors to the lowest free one: no open succeeds until
// the object goes.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int probe = dup(0);
    close(probe);
    rlimit r = saved_;
    r.rlim_cur = rlim_t(probe);
    setrlimit(RLIMIT_NOFILE, &r);
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_;
};

TEST(ResourcesTest, OpensFailWithTheirCauseAndOpenContextsKeepWorking) {
  testsupport::ScratchDir dir;
  const std::vector<Bytes> v = ThreeVolumes();
  ASSERT_EQ(3u, v.size());
  const std::string held = dir.WriteVolumes("held", v);
  const std::string other = dir.WriteVolumes("other", v);
  Ctx open;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(open.get(), W(held).c_str(), 0));
  ASSERT_EQ(2, open->memberCount);

  {
    // A sibling volume cannot be opened for want of descriptors: not a short archive.
    testsupport::FaultEnv env;
    env.FailOpen(".rar", EMFILE);
    DiagCapture diag;
    Ctx ctx;
    EXPECT_EQ(ARCH_E_OPEN, ArchOpenFile(ctx.get(), W(other).c_str(), 0));
    EXPECT_TRUE(ctx.empty());
    EXPECT_EQ(1u, diag.count(1)) << "one error diagnostic";
    // The open context needs no new descriptor: both members, across all volumes.
    std::vector<uint8_t> buf(3000);
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(open.get(), buf.data(), uint32_t(buf.size())));
    EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(open.get(), buf.data(), uint32_t(buf.size())));
    EXPECT_EQ(2, open->currentIndex);
  }
  {
    // The archive itself cannot be opened: ARCH_E_OPEN, not "missing" (18).
    DiagCapture diag;
    Ctx ctx;
    int32_t rc;
    {
      NoFreeDescriptor none;
      rc = ArchOpenFile(ctx.get(), W(other).c_str(), 0);
    }
    EXPECT_EQ(ARCH_E_OPEN, rc);
    EXPECT_EQ(1u, diag.count(1));
    EXPECT_EQ(0, ctx->flags[8]);
  }
  // With descriptors back, the same archive opens.
  Ctx again;
  EXPECT_EQ(ARCH_OK, ArchOpenFile(again.get(), W(other).c_str(), 0));
  EXPECT_EQ(2, again->memberCount);
}

// A header the open counted but that cannot be read later (here: a volume of a large
// set that cannot be opened again for want of descriptors) is a failed step, not a
// member: the cursor and the description stay on the member before.
TEST(ResourcesTest, UnreadableNextHeaderIsAFailedStep) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("m" + std::to_string(100 + i) + ".txt");
    w.AddFile(names.back(), std::string(1000, char('a' + i)));
  }
  const std::string path = dir.WriteVolumes("many", w.BuildVolumes(1100));
  testsupport::FaultEnv env;
  Ctx ctx;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), W(path).c_str(), 0));
  ASSERT_EQ(12, ctx->memberCount);
  env.FailOpen(".rar", EMFILE);
  bool failed = false;
  while (ctx->currentIndex < ctx->memberCount) {
    const int32_t at = ctx->currentIndex;
    const int32_t rc = ArchNextItem(ctx.get());
    if (rc == ARCH_NO_ITEM) {
      failed = true;
      EXPECT_EQ(at, ctx->currentIndex);
      break;
    }
    ASSERT_EQ(at + 1, rc);
    if (rc == ctx->memberCount) break;
    EXPECT_EQ(W(names[size_t(rc)]), std::u16string(ctx->memberName));
  }
  EXPECT_TRUE(failed) << "the set needs volumes it cannot open";
  ASSERT_LT(ctx->currentIndex, 12);
  EXPECT_EQ(W(names[size_t(ctx->currentIndex)]), std::u16string(ctx->memberName));
}
// A list pass that ends for any reason but the archive's true end or damage in the archive
// is never an open archive: the host must not take a partial list for the whole. A next
// volume that does not exist keeps the lenient listing (with a Diag record); descriptors
// or memory running out, a volume that is there but cannot be read, and a read error
// fail the open with one error diagnostic. A context opened before keeps working.
TEST(ResourcesTest, AWalkCutShortIsNeverACompleteArchive) {
  testsupport::ScratchDir dir;
  const std::vector<Bytes> v = ThreeVolumes();
  ASSERT_EQ(3u, v.size());
  const std::string held = dir.WriteVolumes("held", v);
  const std::string set = dir.WriteVolumes("set", v);
  Ctx open;
  ASSERT_EQ(ARCH_OK, ArchOpenFile(open.get(), W(held).c_str(), 0));
  const struct {
    const char* volume;
    int err;
    int32_t result;
    int32_t members;  // listed when the open succeeds
  } cases[] = {
      {".part2.rar", ENOENT, ARCH_OK, 1},  // the set ends there: a shorter archive
      {".part3.rar", ENOENT, ARCH_OK, 2},  // b.txt starts in part 2, continues in 3
      {".part2.rar", EMFILE, ARCH_E_OPEN, 0},
      {".part3.rar", ENOMEM, ARCH_E_OPEN, 0},
      {".part2.rar", EACCES, ARCH_E_OPEN, 0},
      {".part3.rar", EIO, ARCH_E_OPEN, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.volume) + " errno " + std::to_string(k.err));
    testsupport::FaultEnv env;
    env.FailOpen(k.volume, k.err);
    DiagCapture diag(UBL_LEVEL_DIAG);
    Ctx ctx;
    EXPECT_EQ(k.result, ArchOpenFile(ctx.get(), W(set).c_str(), 0));
    if (k.result == ARCH_OK) {
      EXPECT_EQ(k.members, ctx->memberCount);
      EXPECT_EQ(0u, diag.count(UBL_LEVEL_ERROR));
    } else {
      EXPECT_TRUE(ctx.empty());
      EXPECT_EQ(1u, diag.count(UBL_LEVEL_ERROR)) << "one error diagnostic names the cause";
    }
    // Already open: every volume is held, so nothing new needs opening.
    std::vector<uint8_t> buf(3000);
    if (open->currentIndex < open->memberCount) {
      EXPECT_EQ(ARCH_OK, ArchReadMemberToBuffer(open.get(), buf.data(), uint32_t(buf.size())));
    }
  }
  EXPECT_EQ(2, open->currentIndex);
  {
    // A read error inside a single archive's list: not the end of the archive.
    RarWriter w(RarWriter::Format::kRar5);
    w.AddFile("a.txt", std::string(3000, 'a')).AddFile("b.txt", std::string(3000, 'b'));
    const std::string single = dir.Write("one.rar", w.Build());
    testsupport::FaultEnv env;
    env.FailReadsFrom(3500);
    DiagCapture diag;
    Ctx ctx;
    EXPECT_EQ(ARCH_E_OPEN, ArchOpenFile(ctx.get(), W(single).c_str(), 0));
    EXPECT_EQ(1u, diag.count(UBL_LEVEL_ERROR));
  }
}

// Memory running out while the index grows fails the open; it never answers ARCH_OK with
// the members listed so far. The child process runs under an address-space limit just
// above what it uses before the open.
TEST(ResourcesTest, MemoryRunningOutWhileTheIndexGrowsFailsTheOpen) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit does not mix with the address sanitizer";
#else
  constexpr int kMembers = 150000;
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  for (int i = 0; i < kMembers; ++i) w.AddFile("member/" + std::to_string(i), "");
  const std::string path = dir.Write("many.rar", w.Build());
  const std::u16string wide = W(path);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room freed by earlier tests would serve the index without new memory: take it.
    for (int i = 0; i < (1 << 20) && mallinfo2().fordblks > (size_t(1) << 20); ++i) {
      if (std::malloc(4096) == nullptr) break;
    }
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit r;
    getrlimit(RLIMIT_AS, &r);
    r.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(4) << 20);
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
    DiagCapture diag;
    ArchContext ctx = {};
    const int32_t rc = ArchOpenFile(&ctx, wide.c_str(), 0);
    ArchClose(&ctx);
    if (rc == ARCH_OK) _exit(1);
    if (rc != ARCH_E_OPEN && rc != ARCH_STAT_ERR_FAILED) _exit(2);
    _exit(diag.count(UBL_LEVEL_ERROR) == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: ARCH_OK; 2: another code; 4: not one error record";
  Ctx ctx;  // without the limit the whole list is read
  ASSERT_EQ(ARCH_OK, ArchOpenFile(ctx.get(), wide.c_str(), 0));
  EXPECT_EQ(kMembers, ctx->memberCount);
#endif
}

}  // namespace
}  // namespace plugintest
