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
// What docs/host-api.md promises an idle context holds after an extraction, and
// what its index costs per member with a short name (a RAR 5 archive also keeps,
// for later hard links and file copies, where each name's data lies).
constexpr long kIdleContextBytes = 32 * 1024;
constexpr long kIndexBytesPerMemberRar4 = 160;
constexpr long kIndexBytesPerMemberRar5 = 400;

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
  long heap = 0;  // per context (or per member)
  long rss = 0;
  int extracted = 0;
  long openHeap = 0;  // per context, opened and not yet extracted
};

// Runs `work` in a child process and returns what it measured.
template <typename Work>
Held InChild(Work work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Held h = work();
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

void WriteArchive(const std::string& path, const testsupport::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Opens kContexts contexts on `path` in a child, extracts each one's first
// member into a buffer and leaves them open; returns what each holds.
Held HeldByIdleContexts(const std::string& path) {
  return InChild([&] {
    Held h;
    std::vector<uint8_t> buf(1u << 20);
    std::vector<ArchContext> contexts(kContexts);
    const std::u16string name = W(path);
    const long heap0 = HeapBytes(), rss0 = RssBytes();
    for (ArchContext& c : contexts) {
      c = ArchContext{};
      ArchOpenFile(&c, name.c_str(), 0);
    }
    h.openHeap = (HeapBytes() - heap0) / kContexts;
    for (ArchContext& c : contexts) {
      if (c.state == nullptr) continue;
      h.extracted += ArchReadMemberToBuffer(&c, buf.data(), uint32_t(buf.size())) == ARCH_OK;
    }
    malloc_trim(0);
    h.heap = (HeapBytes() - heap0) / kContexts;
    h.rss = (RssBytes() - rss0) / kContexts;
    for (ArchContext& c : contexts) ArchClose(&c);
    return h;
  });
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
      WriteArchive(path, c.bytes);
      const Held h = HeldByIdleContexts(path);
      std::printf("[ memory   ] %d contexts on %s: heap %ld B each when opened; after the "
                  "extraction heap %ld B, resident %ld B each\n",
                  kContexts, c.what, h.openHeap, h.heap, h.rss);
      EXPECT_EQ(kContexts, h.extracted) << c.what;
      if (!kSanitized) {
        EXPECT_LT(h.heap, kIdleContextBytes) << c.what;
        EXPECT_LT(h.rss, kIdleContextBytes) << c.what;
      }
      unlink(path.c_str());
    }
  }
}

// The index an open context keeps: one entry per member, whatever the format.
TEST(ContextMemory, IndexCostPerMember) {
  PrivateTemp temp;
  constexpr int kMembers = 20000;
  for (auto fmt : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    RarWriter w(fmt);
    char name[32];
    for (int i = 0; i < kMembers; ++i) {
      std::snprintf(name, sizeof name, "dir/f%05d.txt", i);
      w.AddFile(name, "x");
    }
    const std::string path = temp.path() + "/many.rar";
    WriteArchive(path, w.Build());
    const Held h = InChild([&] {
      Held m;
      ArchContext c = {};
      const std::u16string name16 = W(path);
      const long heap0 = HeapBytes();
      m.extracted = ArchOpenFile(&c, name16.c_str(), 0) == ARCH_OK ? c.memberCount : -1;
      m.heap = (HeapBytes() - heap0) / kMembers;
      ArchClose(&c);
      return m;
    });
    const bool rar4 = fmt == RarWriter::Format::kRar4;
    std::printf("[ memory   ] index of %d RAR %d members (13-character names): %ld B per member\n",
                kMembers, rar4 ? 4 : 5, h.heap);
    EXPECT_EQ(kMembers, h.extracted);
    if (!kSanitized) {
      EXPECT_LT(h.heap, rar4 ? kIndexBytesPerMemberRar4 : kIndexBytesPerMemberRar5);
    }
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace reliability
