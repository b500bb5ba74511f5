// The engine's file environment: errors keep the system's cause, no open waits
// for a peer, and faults injected through the environment reach the walk and
// the extraction as their documented codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "rarlib/file_io.h"
#include "rarlib/volume_set.h"
#include "tests/support/archive_reader.h"
#include "tests/support/fault_env.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarWriter;

TEST(FileEnvTest, OpensKeepTheCauseAndNeverWait) {
  testsupport::ScratchDir dir;
  const std::string plain = dir.Write("plain.bin", Bytes{'a', 'b', 'c'});
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(0, ::symlink(plain.c_str(), link.c_str()));
  testsupport::FaultEnv env;
  env.FailOpen("/busy.bin", EMFILE);
  const struct {
    std::string path;
    bool follow;
    int expected;
  } cases[] = {
      {plain, true, 0},
      {dir.path() + "/missing", true, ENOENT},
      {fifo, true, rarlib::NotPlainError()},  // at once: no writer is waited for
      {dir.path(), true, rarlib::NotPlainError()},
      {"/dev/null", true, rarlib::NotPlainError()},
      {link, true, 0},
      {link, false, ELOOP},
      {dir.path() + "/busy.bin", true, EMFILE},  // told apart from "missing"
  };
  for (const auto& k : cases) {
    rarlib::InputFile f;
    EXPECT_EQ(k.expected, f.Open(k.path, k.follow)) << k.path << " follow=" << k.follow;
    EXPECT_EQ(k.expected, f.error()) << k.path;
  }
  rarlib::OutputFile out;
  EXPECT_FALSE(out.Create(fifo));
  EXPECT_EQ(rarlib::NotPlainError(), out.error());
  EXPECT_TRUE(out.Create("/dev/null"));  // the one device a destination may be
  EXPECT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(out.Close());
}

// Walks `path`, extracting every member to memory; returns the codes in order
// ("open=15" when the open fails).
std::vector<int> Walk(const std::string& path) {
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
  if (h == nullptr) return {-int(d.OpenResult)};
  std::vector<int> codes;
  RARHeaderDataEx hd;
  int rc;
  while ((rc = RARReadHeaderEx(h, &hd)) == 0) {
    std::vector<uint8_t> out;
    codes.push_back(testsupport::ExtractToMemory(h, &out));
  }
  codes.push_back(rc);
  RARCloseArchive(h);
  return codes;
}

TEST(FileEnvTest, InjectedFaultsReachTheWalk) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.AddFile("a.txt", std::string(3000, 'a')).AddFile("b.txt", std::string(3000, 'b'));
  const std::string first = dir.WriteVolumes("set", w.BuildVolumes(2000));
  const std::string single = dir.Write("one.rar", w.Build());
  EXPECT_EQ((std::vector<int>{0, 0, ERAR_END_ARCHIVE}), Walk(first));
  // A volume that cannot be opened: missing (the set ends there) is told apart from
  // descriptors or memory running out (the walk is incomplete).
  const struct {
    const char* volume;
    int err;
    std::vector<int> codes;
  } volumeCases[] = {
      {".part1.rar", EMFILE, {-ERAR_RESOURCES}},
      {".part1.rar", ENOENT, {-ERAR_EOPEN}},
      {".part2.rar", ENFILE, {ERAR_RESOURCES, ERAR_RESOURCES}},  // a.txt continues there
      {".part2.rar", ENOMEM, {ERAR_RESOURCES, ERAR_RESOURCES}},
      {".part2.rar", ENOENT, {ERAR_EOPEN, ERAR_EOPEN}},
  };
  for (const auto& k : volumeCases) {
    testsupport::FaultEnv env;
    env.FailOpen(k.volume, k.err);
    EXPECT_EQ(k.codes, Walk(first)) << k.volume << " errno " << k.err;
  }
  {
    testsupport::FaultEnv env;
    env.FailReadsFrom(3500);  // inside b.txt's data; the end block lies beyond too
    EXPECT_EQ((std::vector<int>{0, ERAR_EREAD, ERAR_EREAD}), Walk(single));
  }
  {
    testsupport::FaultEnv env;
    env.DiskFullAfter(1000);
    RAROpenArchiveDataEx d;
    RARHANDLE h = testsupport::OpenArchive(single, RAR_OM_EXTRACT, &d);
    ASSERT_NE(nullptr, h);
    RARHeaderDataEx hd;
    const std::u16string dest = u"" + std::u16string(dir.path().begin(), dir.path().end()) + u"/out";
    ASSERT_EQ(0, RARReadHeaderEx(h, &hd));
    EXPECT_EQ(ERAR_EWRITE, RARProcessFileW(h, RAR_EXTRACT, nullptr, dest.c_str()));
    ASSERT_EQ(0, RARReadHeaderEx(h, &hd));  // the walk goes on
    env.DiskFullAfter(-1);
    EXPECT_EQ(0, RARProcessFileW(h, RAR_EXTRACT, nullptr, dest.c_str()));
    RARCloseArchive(h);
  }
}

}  // namespace

namespace {

// A set of more volumes than a handle keeps open: a volume opened again must be the
// same, unchanged file, or it counts as unavailable.
TEST(FileEnvTest, AVolumeOpenedAgainMustBeTheSameFile) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.AddFile("long.bin", std::string(2400, 'x')).AddFile("tail.txt", "tail");
  const std::vector<Bytes> volumes = w.BuildVolumes(200);
  ASSERT_GT(volumes.size(), rarlib::VolumeSet::kMaxOpen);
  const std::string first = dir.WriteVolumes("set", volumes);
  for (const bool swap : {false, true}) {
    RAROpenArchiveDataEx d;
    RARHANDLE list = testsupport::OpenArchive(first, RAR_OM_LIST, &d);
    ASSERT_NE(nullptr, list);
    RARHeaderDataEx hd;
    while (RARReadHeaderEx(list, &hd) == 0) RARProcessFileW(list, RAR_SKIP, nullptr, nullptr);
    // The first volume has been closed to stay under the cap; replace it by a copy.
    if (swap) {
      const std::string copy = dir.Write("copy.rar", volumes[0]);
      ASSERT_EQ(0, ::rename(copy.c_str(), first.c_str()));
    }
    d.OpenMode = RAR_OM_EXTRACT;
    RARHANDLE h = RARReopenArchive(list, &d);
    if (swap) {
      EXPECT_EQ(nullptr, h);
      EXPECT_EQ(unsigned(ERAR_EOPEN), d.OpenResult);
    } else {
      ASSERT_NE(nullptr, h);
      ASSERT_EQ(0, RARReadHeaderEx(h, &hd));
      std::vector<uint8_t> out;
      EXPECT_EQ(0, testsupport::ExtractToMemory(h, &out));
      EXPECT_EQ(2400u, out.size());
    }
    if (h != nullptr) RARCloseArchive(h);
  }
}

}  // namespace
