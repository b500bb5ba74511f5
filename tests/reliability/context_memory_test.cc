// What open contexts hold: a thousand contexts, each left open after
// extracting its member, together hold no more than the figure the host
// reference states per context. Heap and resident memory are counted in a
// child process (mallinfo2 and VmRSS), not timed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/fixtures.h"
#include "tests/reliability/reliability_util.h"

namespace reliability {
namespace {

using testsupport::RarWriter;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kContexts = 1000;
// What docs/host-api.md promises an idle context holds after an extraction.
constexpr long kIdleContextBytes = 32 * 1024;

long RssBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

long HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return long(m.uordblks + m.hblkhd);
}

struct Held {
  long heap = 0;  // per context
  long rss = 0;
  int extracted = 0;
};

// Opens kContexts contexts on `path` in a child, extracts each one's first
// member into a buffer and leaves them open; returns what each holds.
Held HeldByIdleContexts(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Held h;
    std::vector<uint8_t> buf(1u << 20);
    std::vector<ArchContext> contexts(kContexts);
    const std::u16string name = W(path);
    const long heap0 = HeapBytes(), rss0 = RssBytes();
    for (ArchContext& c : contexts) {
      c = ArchContext{};
      if (ArchOpenFile(&c, name.c_str(), 0) != ARCH_OK) continue;
      h.extracted += ArchReadMemberToBuffer(&c, buf.data(), uint32_t(buf.size())) == ARCH_OK;
    }
    malloc_trim(0);
    h.heap = (HeapBytes() - heap0) / kContexts;
    h.rss = (RssBytes() - rss0) / kContexts;
    for (ArchContext& c : contexts) ArchClose(&c);
    (void)!write(fds[1], &h, sizeof h);
    _exit(0);
  }
  close(fds[1]);
  Held h;
  const bool got = read(fds[0], &h, sizeof h) == ssize_t(sizeof h);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
  return h;
}

TEST(ContextMemory, IdleContextsAfterExtractionHoldLittle) {
  PrivateTemp temp;
  RarWriter stored(RarWriter::Format::kRar4);
  stored.AddFile("small.txt", std::string(210, 's'));
  for (const Fixture& f : WriterFixtures()) {
    if (f.name != "rar5-packed") continue;
    struct Case {
      const char* what;
      testsupport::Bytes bytes;
    } cases[] = {{"a 210-byte stored member", stored.Build()},
                 {"a RAR 5 packed member (128 KiB dictionary)", f.bytes}};
    for (const Case& c : cases) {
      const std::string path = temp.path() + "/idle.rar";
      {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        ASSERT_TRUE(out.good());
      }
      const Held h = HeldByIdleContexts(path);
      std::printf("[ memory   ] %d idle contexts after %s: heap %ld B, resident %ld B each\n",
                  kContexts, c.what, h.heap, h.rss);
      EXPECT_EQ(kContexts, h.extracted) << c.what;
      if (!kSanitized) {
        EXPECT_LT(h.heap, kIdleContextBytes) << c.what;
        EXPECT_LT(h.rss, kIdleContextBytes) << c.what;
      }
      unlink(path.c_str());
    }
  }
}

}  // namespace
}  // namespace reliability
