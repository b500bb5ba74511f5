// Running out of descriptors or memory is never shown as an archive that ended or is
// bad: the opens answer ARCH_E_OPEN with one diagnostic naming the cause, extraction
// answers ARCH_STAT_ERR_NO_MEMORY, and contexts already open keep working.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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
}  // namespace
}  // namespace plugintest
