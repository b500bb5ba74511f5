// Memory that runs out while a member is decoded is a want of memory, never bad
// data or a read error: every allocation of the decoders failing in turn, and a
// PPM model too large for the address space met while the end of a solid member
// is read ahead for the next one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/arcunpack.h"
#include "rarlib/unpack/decoder.h"
#include "rarlib/unpack/ppm_test_encoder.h"
#include "tests/rarlib/rar29_test_util.h"
#include "tests/reliability/alloc_fault.h"
#include "tests/reliability/fixtures.h"
#include "tests/reliability/reliability_util.h"
#include "tests/support/address_cap.h"
#include "tests/support/corpus.h"
#include "tests/support/diag_capture.h"

namespace reliability {
namespace {

using rarlib::DecodeStatus;
using rarlib::decodetest::MemSource;
using rarlib::decodetest::VecSink;
using testsupport::RarEntry;
using testsupport::RarWriter;

Bytes Text(size_t n) {
  Bytes b;
  const std::string words[] = {"model ", "window ", "memory ", "member ", "solid\n"};
  for (uint32_t x = 7; b.size() < n; x = x * 1103515245u + 12345u) {
    for (char c : words[(x >> 16) % 5]) b.push_back(uint8_t(c));
  }
  b.resize(n);
  return b;
}

// A solid RAR 3 run of two members: the first is LZ and its stream, past its last
// byte, switches to a PPM block that starts a model of (`mb` + 1) MiB and ends the
// file at once (a packer's read-ahead for the next member); the second member
// continues that model.
struct PpmSwitch {
  Bytes first = Text(300), second = Text(5000);
  Bytes packed_first, packed_second;

  explicit PpmSwitch(int mb) {
    const std::vector<Bytes> blocks = rarlib::PpmEncodeRunForTest({{}, second}, 6, mb, 2);
    if (blocks.size() != 2) return;
    rarlib::test29::LzWriter w;
    w.Tables();
    w.Literals(first);
    w.NewPpmBlock(blocks[0]);
    packed_first = w.bytes();
    packed_second = blocks[1];
  }

  Bytes Archive() const {
    RarEntry a;
    a.name = "first.txt";
    a.method = 3;
    a.unp_ver = 29;
    a.data = first;
    a.packed = packed_first;
    RarEntry b = a;
    b.name = "second.txt";
    b.data = second;
    b.packed = packed_second;
    b.solid = true;
    return RarWriter(RarWriter::Format::kRar4).Solid().Add(a).Add(b).Build();
  }
};

struct Member {
  Bytes packed;
  uint64_t size;
  Bytes data;  // what the member holds; empty: as the clean decoding gives
};

struct DecodeRun {
  const char* name;
  int version;
  std::vector<Member> members;
};

std::vector<DecodeRun> Runs() {
  std::vector<DecodeRun> runs;
  {
    // LZ with an E8 filter: the filter record, its program, the filter buffer.
    const Bytes e8 = rarlib::test29::ForgeProgram(53, 0xAD576887u);
    rarlib::test29::LzWriter w;
    w.Tables();
    w.Filter(rarlib::test29::RecordFields{1, 0, false, 8, {}, &e8});
    w.Literals({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    w.Literals({'x', 'y', 'z'});
    w.End(true);
    const Bytes want = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'x', 'y', 'z'};
    runs.push_back({"rar3 lz filter", 29, {{w.bytes(), want.size(), want}}});
  }
  {
    // A filter program defined past the first member's last byte, used by the second.
    const Bytes e8 = rarlib::test29::ForgeProgram(53, 0xAD576887u);
    rarlib::test29::LzWriter w1, w2;
    w1.Tables();
    w1.Literals({'a', 'b', 'c'});
    w1.Filter(rarlib::test29::RecordFields{1, 0, false, 8, {}, &e8});
    w1.End(true);
    w2.Filter(rarlib::test29::RecordFields{1, 0, false, 8, {}, nullptr});
    w2.Literals({0xE8, 0x10, 0, 0, 0, 'p', 'q', 'r'});
    w2.End(true);
    runs.push_back({"rar3 filter program read ahead", 29, {{w1.bytes(), 3, {}}, {w2.bytes(), 8, {}}}});
  }
  {
    const PpmSwitch s(0);
    runs.push_back({"rar3 ppm read ahead",
                    29,
                    {{s.packed_first, s.first.size(), s.first},
                     {s.packed_second, s.second.size(), s.second}}});
  }
  runs.push_back({"rar5 lz", 50, {{Rar5BombStream(2), Rar5BombSize(2), Bytes(Rar5BombSize(2), 'A')}}});
  struct Slice {
    int version;
    const char* archive;
    size_t offset, packed, unpacked;
  } slices[] = {
      {20, "junrar_BoatModernEnglish-audio-text-unpack20.rar", 73, 27902, 56464},
      {15, "junrar_void-dist-v15.rar", 42849, 99, 107},
  };
  for (const Slice& c : slices) {
    Bytes packed = testsupport::CorpusSlice(c.archive, c.offset, c.packed);
    if (packed.empty()) continue;  // corpus not present
    runs.push_back({c.archive, c.version, {{packed, c.unpacked, {}}}});
  }
  return runs;
}

// What a run's members answered, and what they delivered.
struct Outcome {
  DecodeStatus create = DecodeStatus::kOk;
  std::vector<DecodeStatus> status;
  std::vector<Bytes> out;
  bool hit = false;  // the armed allocation came
};

// Decodes `run` with the `fail`-th allocation from the decoder's creation on
// failing (0: none). Sources, sinks and results are made beforehand, so that
// only the decoder allocates while armed.
Outcome Decode(const DecodeRun& run, int64_t fail) {
  Outcome o;
  const size_t n = run.members.size();
  std::vector<std::unique_ptr<MemSource>> src;
  std::vector<VecSink> sinks(n);
  for (size_t i = 0; i < n; ++i) {
    src.push_back(std::make_unique<MemSource>(run.members[i].packed));
    sinks[i].out.reserve(size_t(run.members[i].size) + 64);
  }
  o.status.assign(n, DecodeStatus::kOk);
  size_t decoded = 0;
  std::unique_ptr<rarlib::Decoder> dec;
  rarlib::DecoderParams p;
  p.version = run.version;
  p.dict_size = 1 << 20;
  FailNthNew(fail);
  o.create = rarlib::CreateDecoder(p, &dec);
  while (o.create == DecodeStatus::kOk && decoded < n) {
    const Member& m = run.members[decoded];
    o.status[decoded] = dec->Decode(*src[decoded], m.size, decoded > 0, sinks[decoded]);
    // The archive layer ends a run at a want of memory.
    if (o.status[decoded++] == DecodeStatus::kNoMemory) break;
  }
  o.hit = fail > 0 && !NewFailurePending();
  FailNthNew(0);
  o.status.resize(decoded);
  for (size_t i = 0; i < decoded; ++i) o.out.push_back(std::move(sinks[i].out));
  return o;
}

// Each allocation a decoder makes (creation, tables, filters, models, buffers)
// fails in turn: a member either decodes right or answers kNoMemory; never bad
// data, a read error or wrong bytes. The decoders' windows come from the OS layer
// and fail as no memory at creation or growth; the address-space test below
// reaches them and the model.
TEST(DecodeMemory, EveryAllocationFailingInTurnIsAWantOfMemory) {
  for (const DecodeRun& run : Runs()) {
    SCOPED_TRACE(run.name);
    const Outcome clean = Decode(run, 0);
    ASSERT_EQ(clean.create, DecodeStatus::kOk);
    ASSERT_EQ(clean.status, std::vector<DecodeStatus>(run.members.size(), DecodeStatus::kOk));
    for (size_t i = 0; i < run.members.size(); ++i) {
      if (!run.members[i].data.empty()) {
        ASSERT_EQ(clean.out[i], run.members[i].data);
      }
    }
    int sites = 0;
    for (int64_t n = 1; n < 1000; ++n) {
      const Outcome o = Decode(run, n);
      if (!o.hit) break;
      ++sites;
      SCOPED_TRACE("allocation " + std::to_string(n));
      EXPECT_TRUE(o.create == DecodeStatus::kOk || o.create == DecodeStatus::kNoMemory);
      bool short_of_memory = o.create == DecodeStatus::kNoMemory;
      for (size_t i = 0; i < o.status.size(); ++i) {
        if (o.status[i] == DecodeStatus::kNoMemory) {
          short_of_memory = true;
          continue;
        }
        EXPECT_EQ(o.status[i], DecodeStatus::kOk) << "member " << i;
        EXPECT_EQ(o.out[i], clean.out[i]) << "member " << i;
      }
      EXPECT_TRUE(short_of_memory) << "an allocation failed and every member decoded";
    }
    EXPECT_GT(sites, 0);
    std::printf("[ memory   ] %s: %d allocation sites failed one at a time\n", run.name, sites);
  }
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmSize:"); -1 when absent. Unused
// where the test below is skipped.
[[maybe_unused]] long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t n = std::strlen(field);
  while (v < 0 && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) v = std::atol(line + n);
  }
  std::fclose(f);
  return v;
}

// The second member of a solid RAR 3 run needs the PPM model that the first
// member's read-ahead could not allocate: it answers ARCH_STAT_ERR_NO_MEMORY with
// one error diagnostic, the first member (whole before the read-ahead) is
// delivered. Without the limit both members extract, and the 256 MiB model is
// address space: resident only as far as the model grew.
TEST(DecodeMemory, ModelLostReadingAheadIsNoMemoryForTheNextMember) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  GTEST_SKIP() << "needs the plain allocator and full-size models";
#else
  const PpmSwitch s(255);  // a 256 MiB model
  ASSERT_FALSE(s.packed_second.empty());
  testsupport::ScratchDir dir;
  const std::u16string path = W(dir.Write("switch.rar", s.Archive()));
  long grew_kib[2] = {};  // address space, resident: with the first member's decoder held
  auto extract = [&path, &s, &grew_kib](ArchContext* ctx, int32_t* rc, Bytes* got) {
    if (ArchOpenFile(ctx, path.c_str(), 0) != ARCH_OK || ctx->memberCount != 2) return false;
    for (int i = 0; i < 2; ++i) got[i].assign(8192, 0);
    const long vm = StatusKiB("VmSize:"), rss = StatusKiB("VmRSS:");
    for (int i = 0; i < 2; ++i) {
      rc[i] = ArchReadMemberToBuffer(ctx, got[i].data(), uint32_t(got[i].size()));
      got[i].resize(i == 0 ? s.first.size() : s.second.size());
      if (i == 0) {
        grew_kib[0] = StatusKiB("VmSize:") - vm;
        grew_kib[1] = StatusKiB("VmRSS:") - rss;
      }
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!testsupport::CapAddressSpace(uint64_t{64} << 20)) _exit(3);
    DiagCapture diag;
    ArchContext ctx = {};
    int32_t rc[2] = {};
    Bytes got[2];
    if (!extract(&ctx, rc, got)) _exit(4);
    ArchClose(&ctx);
    if (rc[0] != ARCH_OK) _exit(5);
    if (rc[1] == ARCH_E_FAILED) _exit(1);
    if (rc[1] != ARCH_STAT_ERR_NO_MEMORY) _exit(2);
    _exit(diag.count(UBL_LEVEL_ERROR) == 1 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status))
      << "1: bad data; 2: another code; 3: no limit; 4: open; 5: the first member failed; "
         "6: not one error record";

  ArchContext ctx = {};
  int32_t rc[2] = {};
  Bytes got[2];
  ASSERT_TRUE(extract(&ctx, rc, got));
  ArchClose(&ctx);
  EXPECT_EQ(ARCH_OK, rc[0]);
  EXPECT_EQ(ARCH_OK, rc[1]);
  EXPECT_EQ(s.first, got[0]);
  EXPECT_EQ(s.second, got[1]);
  std::printf("[ memory   ] a 256 MiB PPMd model started after 300 bytes: +%ld KiB address space, "
              "+%ld KiB resident\n",
              grew_kib[0], grew_kib[1]);
  EXPECT_GE(grew_kib[0], 256 << 10);
  // The pages the model wrote: its heap's two ends and where its units start, a
  // 2 MiB huge page each where the kernel gives them.
  EXPECT_LT(grew_kib[1], 16 << 10);
#endif
}

}  // namespace
}  // namespace reliability
