// Keys are derived once per open archive: a whole plug-in scan of an archive
// with encrypted headers (open, which lists and then reopens for extraction,
// then every member extracted) derives exactly the keys that one extraction
// pass of the engine alone derives. A pass that derived its own keys again would
// add the header key (and any member key the list pass met) a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/arcunpack.h"
#include "plugin/records.h"
#include "rarlib/rar.h"
#include "tests/reliability/reliability_util.h"

namespace reliability {
namespace {

using testsupport::RarEntry;
using testsupport::RarPassword;
using testsupport::RarWriter;

uint64_t DerivationsOf(RARHANDLE h) {
  RARWork w{};
  EXPECT_EQ(RARGetWork(h, &w), 0);
  return w.Derivations;
}

// One extraction pass of the engine alone over every member.
uint64_t EnginePassDerivations(const std::string& path, const std::string& password) {
  RAROpenArchiveDataEx d = RAROpenArchiveDataEx();
  d.ArcName = const_cast<char*>(path.c_str());
  d.OpenMode = RAR_OM_EXTRACT;
  RARHANDLE h = RAROpenArchiveEx(&d);
  EXPECT_NE(h, nullptr) << path;
  if (h == nullptr) return 0;
  RARSetPassword(h, const_cast<char*>(password.c_str()));
  RARHeaderDataEx hd;
  while (RARReadHeaderEx(h, &hd) == 0) RARProcessFileW(h, RAR_TEST, nullptr, nullptr);
  const uint64_t n = DerivationsOf(h);
  RARCloseArchive(h);
  return n;
}

struct Scan {
  int32_t members = 0;
  int extracted = 0;
  uint64_t afterOpen = 0, afterAll = 0;
};

// The host's whole scan: open by file with the password, extract every member.
Scan PluginScan(const std::string& path, const std::string& password) {
  Scan s;
  ArchContext c = {};
  EXPECT_EQ(ArchSetEncryptionKey(&c, W(password).c_str()), ARCH_OK);
  EXPECT_EQ(ArchOpenFile(&c, W(path).c_str(), 0), ARCH_OK) << path;
  s.members = c.memberCount;
  if (c.state == nullptr) return s;
  s.afterOpen = DerivationsOf(c.state->handle);
  while (c.currentIndex < c.memberCount) {
    const int32_t at = c.currentIndex;
    std::vector<uint8_t> buf(std::max<uint32_t>(c.unpackedSize, 1));
    if (ArchReadMemberToBuffer(&c, buf.data(), uint32_t(buf.size())) == ARCH_OK) ++s.extracted;
    if (c.currentIndex == at && ArchNextItem(&c) == at) break;
  }
  s.afterAll = DerivationsOf(c.state->handle);
  ArchClose(&c);
  return s;
}

void ExpectKeysOnce(const std::string& path, const std::string& password, int32_t members) {
  const uint64_t engine = EnginePassDerivations(path, password);
  EXPECT_GE(engine, 1u) << path;
  const Scan s = PluginScan(path, password);
  EXPECT_EQ(s.members, members) << path;
  EXPECT_EQ(s.extracted, members) << path;
  EXPECT_LE(s.afterOpen, engine) << path << ": the open derived more than a pass needs";
  EXPECT_EQ(s.afterAll, engine) << path << ": the extraction pass derived keys again";
}

// Headers and data encrypted with the same password and salt, RAR 3 and RAR 5.
TEST(KeysOncePerOpen, HeaderEncryptedFixtures) {
  testsupport::ScratchDir dir;
  struct Case {
    RarWriter::Format format;
    size_t saltBytes;
    const char* name;
  };
  for (const Case& k : {Case{RarWriter::Format::kRar4, 8, "hp4.rar"},
                        Case{RarWriter::Format::kRar5, 16, "hp5.rar"}}) {
    RarPassword p;
    p.password = "pw";
    p.salt.assign(k.saltBytes, 7);
    RarWriter w(k.format);
    for (int i = 0; i < 3; ++i) {
      RarEntry e;
      e.name = "f" + std::to_string(i);
      e.data.assign(100, uint8_t('a' + i));
      testsupport::EncryptEntry(&e, k.format, p);
      w.Add(std::move(e));
    }
    testsupport::EncryptHeaders(&w, k.format, p);
    SCOPED_TRACE(k.name);
    ExpectKeysOnce(dir.Write(k.name, w.Build()), p.password, 3);
  }
}

// Real archives with encrypted headers, whatever salts their members carry.
TEST(KeysOncePerOpen, HeaderEncryptedCorpusArchives) {
  if (!testsupport::CorpusAvailable())
    GTEST_SKIP() << "corpus not present at " << testsupport::CorpusDir();
  int archives = 0;
  for (const auto& a : testsupport::LoadManifest()) {
    if (!a.enc_headers || a.oracle_result != "OK" || a.password == "-" ||
        a.password.find(';') != std::string::npos || a.files.size() != 1)
      continue;
    const auto members = testsupport::MembersOf(testsupport::LoadExpected(), a.name());
    SCOPED_TRACE(a.name());
    ExpectKeysOnce(testsupport::OpenPath(a), a.password, int32_t(members.size()));
    ++archives;
  }
  EXPECT_GE(archives, 3);
}

}  // namespace
}  // namespace reliability
