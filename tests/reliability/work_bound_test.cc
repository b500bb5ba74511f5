// The work one open archive can cost, counted (never timed): bytes decoded, with
// skips and replays, stay within the bound of work_meter.h; key derivation stays
// within one budget per open archive whatever passwords are tried; skipping a solid
// member decodes nothing until a later member of its run is extracted.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "plugin/arcunpack.h"
#include "plugin/records.h"
#include "rarlib/archive.h"
#include "rarlib/crypto/key_cache.h"
#include "rarlib/rar.h"
#include "tests/reliability/fixtures.h"
#include "tests/reliability/reliability_util.h"

namespace reliability {
namespace {

using testsupport::RarEntry;
using testsupport::RarPassword;
using testsupport::RarWriter;

// A RAR 5 member that decodes to Rar5BombSize(repeats) bytes of 'A', with its CRC
// (or a wrong one).
RarEntry RunMember(const std::string& name, uint32_t repeats, bool solid, bool good_crc = true) {
  RarEntry e;
  e.name = name;
  e.method = 3;
  e.packed = Rar5BombStream(repeats);
  e.unp_size = Rar5BombSize(repeats);
  e.solid = solid;
  const Bytes block(4096, 'A');
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t left = *e.unp_size; left > 0;) {
    const uInt n = uInt(std::min<uint64_t>(left, block.size()));
    crc = crc32(crc, block.data(), n);
    left -= n;
  }
  e.crc = uint32_t(crc) ^ (good_crc ? 0u : 1u);
  return e;
}

// A solid run of `count` members of `each` bytes; member `bad` (if any) fails its CRC.
Bytes SolidRun(int count, uint32_t repeats, int bad = -1) {
  RarWriter w(RarWriter::Format::kRar5);
  w.Solid();
  for (int i = 0; i < count; ++i) w.Add(RunMember("m" + std::to_string(i), repeats, i > 0, i != bad));
  return w.Build();
}

RARWork WorkOf(RARHANDLE h) {
  RARWork w{};
  EXPECT_EQ(RARGetWork(h, &w), 0);
  return w;
}

RARWork WorkOf(const ArchContext& c) { return WorkOf(c.state->handle); }

struct Engine {
  rarlib::Archive a;
  explicit Engine(const std::string& path) {
    RAROpenArchiveDataEx d = RAROpenArchiveDataEx();
    EXPECT_EQ(a.Open(path, RAR_OM_EXTRACT, &d), 0);
  }
  uint64_t decoded() {
    RARWork w{};
    a.Work(&w);
    return w.DecodedBytes;
  }
  RARWork work() {
    RARWork w{};
    a.Work(&w);
    return w;
  }
};

// Collects what an extraction delivers.
int Collect(void* user, const uint8_t* data, size_t n) {
  static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), n);
  return RAR_CALLBACK_CONTINUE;
}

constexpr uint32_t kRepeats = 64;  // 266,306 bytes a member
const uint64_t kEach = Rar5BombSize(kRepeats);

// Skips cost nothing; the member extracted after them decodes what it needs, once.
TEST(WorkBound, SkippedSolidMembersAreDecodedOnlyWhenALaterOneNeedsThem) {
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("run.rar", SolidRun(5, kRepeats));
  // Member 1 fails its checksum: decoded only to feed the run, it is not judged.
  const std::string bad1 = dir.Write("bad1.rar", SolidRun(5, kRepeats, 1));
  struct Case {
    const char* ops;  // per member: s skip, t test, x extract, - read the next header only
    uint64_t members_decoded;
    bool bad1 = false;
  };
  const Case cases[] = {
      {"sssss", 0},  // a walk over the member list
      {"-----", 0},
      {"ssxss", 3},  // members 0 and 1 caught up, then 2
      {"-s-ts", 4},  // 0, 1, 2 caught up, then 3
      {"xssss", 1},
      {"txtxt", 5},
      {"ssxss", 3, true},
      {"x-s-x", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    Engine e(c.bad1 ? bad1 : path);
    for (int i = 0; c.ops[i] != 0; ++i) {
      ASSERT_EQ(e.a.ReadHeader(), 0) << i;
      std::string got;
      e.a.SetCallback(Collect, &got);
      switch (c.ops[i]) {
        case 's':
          EXPECT_EQ(e.a.ProcessFile(RAR_SKIP, nullptr, nullptr), 0);
          break;
        case 't':
          EXPECT_EQ(e.a.ProcessFile(RAR_TEST, nullptr, nullptr), 0);
          break;
        case 'x':
          EXPECT_EQ(e.a.ProcessFile(RAR_EXTRACT, nullptr, nullptr), 0);
          EXPECT_EQ(got, std::string(kEach, 'A'));
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(e.a.ReadHeader(), ERAR_END_ARCHIVE);
    EXPECT_EQ(e.decoded(), c.members_decoded * kEach);
  }
}

// A quick-open cache that renames a member of a solid run: the run as the cache
// gives it is listed first, then the body's members from the renamed one on (the
// one after it decodes on from a different member), each decoding its run again
// through the members listed once already.
TEST(WorkBound, BothViewsOfASolidRunDecodeWhatTheyNeed) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.Solid();
  for (int i = 0; i < 3; ++i) w.Add(RunMember("m" + std::to_string(i), kRepeats, i > 0));
  testsupport::RarQuickOpenRecord renamed{1, {}, RunMember("m9", kRepeats, true), {}, false, false};
  w.QuickOpen(testsupport::RarQuickOpen{{{0, {}, {}, {}, false, false}, renamed}, {}, {}});
  const std::string path = dir.Write("qo.rar", w.Build());
  struct Case {
    const char* ops;  // as above, for m0, m9, m2, then the body's m1 and m2
    uint64_t members_decoded;
  };
  const Case cases[] = {{"sssss", 0}, {"sssxs", 2}, {"ssssx", 3}, {"xxxxx", 6}, {"sxsts", 4}};
  const char* const names[] = {"m0", "m9", "m2", "m1", "m2"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    Engine e(path);
    for (int i = 0; c.ops[i] != 0; ++i) {
      ASSERT_EQ(e.a.ReadHeader(), 0) << i;
      EXPECT_EQ(e.a.member().header.name, testsupport::Utf8ToUtf16(names[i]));
      std::string got;
      e.a.SetCallback(Collect, &got);
      const int op = c.ops[i] == 's' ? RAR_SKIP : c.ops[i] == 't' ? RAR_TEST : RAR_EXTRACT;
      EXPECT_EQ(e.a.ProcessFile(op, nullptr, nullptr), 0);
      if (c.ops[i] == 'x') {
        EXPECT_EQ(got, std::string(kEach, 'A'));
      }
    }
    EXPECT_EQ(e.a.ReadHeader(), ERAR_END_ARCHIVE);
    EXPECT_EQ(e.decoded(), c.members_decoded * kEach);
    EXPECT_LE(e.decoded(), e.work().DecodeLimit);
  }
}

// The host's view: walking the list and looking a name up decode nothing; the
// extraction that follows decodes the run up to its member, and the bytes are right.
TEST(WorkBound, PluginWalksAndLookupsDecodeNothing) {
  testsupport::ScratchDir dir;
  const Bytes archive = SolidRun(4, kRepeats);
  ArchContext c = {};
  ASSERT_EQ(ArchOpenBuffer(&c, archive.data(), uint32_t(archive.size()), 0, nullptr), ARCH_OK);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(ArchNextItem(&c), i);
  EXPECT_EQ(WorkOf(c).DecodedBytes, 0u);
  ASSERT_EQ(ArchOpenBuffer(&c, archive.data(), uint32_t(archive.size()), 0, nullptr), ARCH_OK);
  ASSERT_EQ(ArchFindItemByPath(&c, u"m2"), 1);
  EXPECT_EQ(WorkOf(c).DecodedBytes, 0u);
  std::vector<uint8_t> buf(kEach);
  ASSERT_EQ(ArchReadMemberToBuffer(&c, buf.data(), uint32_t(buf.size())), ARCH_OK);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(kEach, 'A'));
  EXPECT_EQ(WorkOf(c).DecodedBytes, 3 * kEach);
  EXPECT_LE(WorkOf(c).DecodedBytes, WorkOf(c).DecodeLimit);
  ArchClose(&c);
}

// Retrying a failed solid member with a password set replays its run each time,
// until the bound refuses: decoded bytes never pass the limit, the member then
// fails as unsupported, and the walk goes on.
TEST(WorkBound, ReplaysOfAFailedSolidMemberStayWithinTheBound) {
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("bad.rar", SolidRun(4, kRepeats, 2));
  Engine e(path);
  e.a.set_decode_allowance(kEach);
  e.a.SetPassword("any");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(e.a.ReadHeader(), 0);
    ASSERT_EQ(e.a.ProcessFile(RAR_TEST, nullptr, nullptr), 0);
  }
  ASSERT_EQ(e.a.ReadHeader(), 0);
  std::vector<int> codes;
  for (int i = 0; i < 10; ++i) {
    codes.push_back(e.a.ProcessFile(RAR_TEST, nullptr, nullptr));
    const RARWork w = e.work();
    EXPECT_LE(w.DecodedBytes, w.DecodeLimit);
    EXPECT_EQ(w.DecodeLimit, kEach + 2 * 3 * kEach);  // allowance + twice three members
  }
  // The first try decodes member 2 (3 members so far), the replay two more and
  // member 2 again (6); the next replay passes the limit of 7.
  const std::vector<int> want = {ERAR_BAD_DATA, ERAR_BAD_DATA, ERAR_UNKNOWN_FORMAT,
                                 ERAR_UNKNOWN_FORMAT, ERAR_UNKNOWN_FORMAT, ERAR_UNKNOWN_FORMAT,
                                 ERAR_UNKNOWN_FORMAT, ERAR_UNKNOWN_FORMAT, ERAR_UNKNOWN_FORMAT,
                                 ERAR_UNKNOWN_FORMAT};
  EXPECT_EQ(codes, want);
  EXPECT_LE(e.decoded(), 7 * kEach);
  EXPECT_EQ(e.a.ProcessFile(RAR_SKIP, nullptr, nullptr), 0);
  ASSERT_EQ(e.a.ReadHeader(), 0);
  EXPECT_EQ(e.a.ProcessFile(RAR_TEST, nullptr, nullptr), ERAR_UNKNOWN_FORMAT);
  EXPECT_EQ(e.a.ReadHeader(), ERAR_END_ARCHIVE);
  EXPECT_LE(e.decoded(), e.work().DecodeLimit);
}

// Retries of a failed member that is not solid count too: each try is charged what
// the member can produce, so tries end at the bound however early they fail.
TEST(WorkBound, RetriesOfANonSolidMemberStayWithinTheBound) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.Add(RunMember("bad", kRepeats, false, false));
  Engine e(dir.Write("one.rar", w.Build()));
  e.a.set_decode_allowance(0);
  e.a.SetPassword("any");
  ASSERT_EQ(e.a.ReadHeader(), 0);
  std::vector<int> codes;
  for (int i = 0; i < 4; ++i) codes.push_back(e.a.ProcessFile(RAR_TEST, nullptr, nullptr));
  EXPECT_EQ(codes, (std::vector<int>{ERAR_BAD_DATA, ERAR_BAD_DATA, ERAR_UNKNOWN_FORMAT,
                                     ERAR_UNKNOWN_FORMAT}));
  EXPECT_EQ(e.decoded(), 2 * kEach);
  EXPECT_EQ(e.work().DecodeLimit, 2 * kEach);
}

// A failed solid member retried after the right password is set still extracts:
// the replay rebuilds the state, and it costs what the run declares.
TEST(WorkBound, ReplayAfterAWrongPasswordDecodesTheRunOnce) {
  testsupport::ScratchDir dir;
  RarWriter w(RarWriter::Format::kRar5);
  w.Solid();
  RarPassword p;
  p.password = "right";
  p.salt.assign(16, 3);
  p.check = false;  // a wrong password shows only in the data
  for (int i = 0; i < 3; ++i) {
    RarEntry e = RunMember("m" + std::to_string(i), kRepeats, i > 0);
    const Bytes output(size_t(*e.unp_size), 'A');
    e.data = *e.packed;
    e.packed.reset();
    testsupport::EncryptEntry(&e, RarWriter::Format::kRar5, p);
    e.data = output;
    w.Add(std::move(e));
  }
  Engine e(dir.Write("enc.rar", w.Build()));
  e.a.SetPassword("right");
  ASSERT_EQ(e.a.ReadHeader(), 0);
  ASSERT_EQ(e.a.ProcessFile(RAR_SKIP, nullptr, nullptr), 0);
  ASSERT_EQ(e.a.ReadHeader(), 0);
  e.a.SetPassword("wrong");
  EXPECT_NE(e.a.ProcessFile(RAR_TEST, nullptr, nullptr), 0);  // member 0 caught up with it
  e.a.SetPassword("right");
  std::string got;
  e.a.SetCallback(Collect, &got);
  EXPECT_EQ(e.a.ProcessFile(RAR_EXTRACT, nullptr, nullptr), 0);
  EXPECT_EQ(got, std::string(kEach, 'A'));
  EXPECT_LE(e.decoded(), 4 * kEach);  // at most: 0 and 1 tried, then replayed
  const RARWork work = e.work();
  EXPECT_EQ(work.Derivations, 2u);  // one key per password, each made once
}

// RAR 5 members with their own salts: trying two passwords on each member takes
// keys from one budget for the archive, never refilled by a password change.
TEST(WorkBound, PasswordsShareOneKeyBudget) {
  testsupport::ScratchDir dir;
  const RarWriter::Format f = RarWriter::Format::kRar5;
  RarWriter w(f);
  for (int i = 0; i < 7; ++i) {
    RarPassword p;
    p.password = "right";
    p.salt.assign(16, uint8_t(i + 1));
    RarEntry e;
    e.name = "m" + std::to_string(i);
    e.data.assign(50, uint8_t('a' + i));
    testsupport::EncryptEntry(&e, f, p);
    w.Add(std::move(e));
  }
  const std::string path = dir.Write("salts.rar", w.Build());
  const uint64_t one = rarlib::KeyCache::Rar5Cost(4);
  Engine e(path);
  e.a.set_kdf_budget(5 * one);
  std::vector<int> codes;
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(e.a.ReadHeader(), 0);
    e.a.SetPassword("wrong");
    EXPECT_NE(e.a.ProcessFile(RAR_TEST, nullptr, nullptr), 0);
    e.a.SetPassword("right");
    codes.push_back(e.a.ProcessFile(RAR_TEST, nullptr, nullptr));
    if (codes.back() != 0) {
      EXPECT_EQ(e.a.ProcessFile(RAR_SKIP, nullptr, nullptr), 0);
    }
  }
  // Two keys a member: members 0 and 1 get both, member 2 only the wrong one.
  const int kNo = ERAR_UNKNOWN_FORMAT;
  EXPECT_EQ(codes, (std::vector<int>{0, 0, kNo, kNo, kNo, kNo, kNo}));
  EXPECT_EQ(e.work().Derivations, 5u);
  EXPECT_LE(e.work().KdfRounds, 5 * one);
}

// One open archive is one engine handle: keys derived in the list pass serve the
// extraction pass, and the work counts on across both.
TEST(WorkBound, PluginPassesShareKeysAndWork) {
  const RarWriter::Format f = RarWriter::Format::kRar5;
  RarWriter w(f);
  RarPassword p;
  p.password = "pw";
  p.salt.assign(16, 9);
  for (int i = 0; i < 3; ++i) w.AddFile("f" + std::to_string(i), std::string(100, char('a' + i)));
  testsupport::EncryptHeaders(&w, f, p);
  const Bytes archive = w.Build();
  ArchContext c = {};
  ASSERT_EQ(ArchSetEncryptionKey(&c, u"pw"), ARCH_OK);
  ASSERT_EQ(ArchOpenBuffer(&c, archive.data(), uint32_t(archive.size()), 0, nullptr), ARCH_OK);
  EXPECT_EQ(c.memberCount, 3);
  EXPECT_EQ(WorkOf(c).Derivations, 1u);
  std::vector<uint8_t> buf(100);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ArchReadMemberToBuffer(&c, buf.data(), uint32_t(buf.size())), ARCH_OK);
    EXPECT_EQ(buf[0], uint8_t('a' + i));
  }
  EXPECT_EQ(WorkOf(c).Derivations, 1u);
  EXPECT_EQ(WorkOf(c).DecodedBytes, 300u);
  ArchClose(&c);
}

}  // namespace
}  // namespace reliability
