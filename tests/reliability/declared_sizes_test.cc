// Members read as an archiver's extractor reads them where their header and
// their data disagree: a declared size larger or smaller than the data, a size
// marked unknown, a filter straddling the declared size, AES data that is not
// whole blocks, and a solid run that goes on after a member failed to decode.
// Each is checked byte for byte, with what RARGetMemberOutput reports, and the
// plug-in's Diag record for it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/arcunpack.h"
#include "rarlib/archive.h"
#include "rarlib/rar.h"
#include "tests/rarlib/rar29_test_util.h"
#include "tests/reliability/fixtures.h"
#include "tests/reliability/reliability_util.h"
#include "tests/support/archive_reader.h"
#include "tests/support/diag_capture.h"
#include "ubl/diag.h"

namespace reliability {
namespace {

using testsupport::RarEntry;
using testsupport::RarWriter;
using Format = RarWriter::Format;

uint32_t Crc(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What one member delivered through the engine, and how it compared.
struct Got {
  int rc = -1;
  Bytes bytes;
  RARMemberOutput out = {};
};

// Extracts the members of `archive` in order (skipping those not in `extract`,
// when given) and returns what each extracted one delivered.
std::vector<Got> ExtractAll(const Bytes& archive, std::vector<bool> extract = {},
                            const char* password = nullptr) {
  testsupport::ScratchDir dir;
  std::vector<Got> got;
  RARHANDLE h = testsupport::OpenForExtract(dir.Write("a.rar", archive));
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return got;
  if (password != nullptr) RARSetPassword(h, password);
  RARHeaderDataEx hd;
  for (size_t i = 0; RARReadHeaderEx(h, &hd) == 0; ++i) {
    if (i < extract.size() && !extract[i]) {
      EXPECT_EQ(RARProcessFileW(h, RAR_SKIP, nullptr, nullptr), 0);
      got.push_back(Got{});
      continue;
    }
    Got g;
    g.rc = testsupport::ExtractToMemory(h, &g.bytes);
    EXPECT_EQ(RARGetMemberOutput(h, &g.out), 0);
    got.push_back(g);
    // With a password set a failed member is kept for a retry: move on.
    if (g.rc != 0 && password != nullptr) RARProcessFileW(h, RAR_SKIP, nullptr, nullptr);
  }
  RARCloseArchive(h);
  return got;
}

RarEntry Stored(const std::string& name, const Bytes& data) {
  RarEntry e;
  e.name = name;
  e.data = data;
  return e;
}

// A RAR 5 member whose stream decodes to Rar5BombSize(repeats) bytes of 'A'.
RarEntry PackedA(const std::string& name, uint32_t repeats, bool solid = false) {
  RarEntry e;
  e.name = name;
  e.method = 3;
  e.packed = Rar5BombStream(repeats);
  e.data = Bytes(Rar5BombSize(repeats), 'A');
  e.solid = solid;
  return e;
}

// A RAR 3 member whose stream decodes to "abcabcabcabca".
RarEntry Packed29(const std::string& name) {
  rarlib::test29::LzWriter w;
  w.Tables();
  w.Literals(Str("abc"));
  w.Match(10, 3);
  w.End(true);
  RarEntry e;
  e.name = name;
  e.method = 3;
  e.unp_ver = 29;
  e.packed = w.bytes();
  e.data = Str("abcabcabcabca");
  return e;
}

class DeclaredSizes : public ::testing::TestWithParam<Format> {
 protected:
  bool rar5() const { return GetParam() == Format::kRar5; }
  Bytes Build(std::vector<RarEntry> entries, bool solid = false) const {
    RarWriter w(GetParam());
    w.Solid(solid);
    for (RarEntry& e : entries) w.Add(std::move(e));
    return w.Build();
  }
};

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredSizes, ::testing::Values(Format::kRar4, Format::kRar5),
                         [](const auto& i) { return i.param == Format::kRar4 ? "Rar4" : "Rar5"; });

// Mutation sweep: the declared size of a stored and of a compressed member is
// changed (the header's CRC kept right). Output ends at the data's end or the
// declared size; where the member's own checksum still fits it must be
// delivered, and the member after it always is.
TEST_P(DeclaredSizes, MutatedSizesDeliverWhatTheDataHoldsWhenTheChecksumFits) {
  std::vector<RarEntry> members = {Stored("stored", Str("stored member payload"))};
  members.push_back(rar5() ? PackedA("packed", 1) : Packed29("packed"));
  for (const RarEntry& original : members) {
    const uint64_t n = original.data.size();
    const std::vector<std::optional<uint64_t>> sizes = {0, n - 1, n + 1, 2 * n, uint64_t{1} << 40,
                                                        std::nullopt};
    for (const auto& declared : sizes) {
      SCOPED_TRACE(original.name + " declared " + (declared ? std::to_string(*declared) : "unknown"));
      RarEntry e = original;
      if (declared) {
        e.unp_size = *declared;
        e.large = *declared > 0xFFFFFFFFu;
      } else {
        e.unknown_size = true;
      }
      const std::vector<Got> got = ExtractAll(Build({e, Stored("after", Str("next"))}));
      ASSERT_EQ(got.size(), 2u);
      const uint64_t delivered = declared ? std::min(*declared, n) : n;
      const Bytes want(original.data.begin(), original.data.begin() + long(delivered));
      EXPECT_EQ(got[0].bytes, want);
      EXPECT_EQ(got[0].rc, delivered == n ? 0 : ERAR_BAD_DATA);
      EXPECT_EQ(got[0].out.Delivered, delivered);
      const unsigned flags = !declared      ? RAR_OUT_UNKNOWN_SIZE
                             : *declared > n ? RAR_OUT_SHORTER
                             : *declared < n && original.method == 0 ? RAR_OUT_CLIPPED
                                                                     : 0u;
      EXPECT_EQ(got[0].out.Flags, flags);
      EXPECT_EQ(got[1].rc, 0);
      EXPECT_EQ(got[1].bytes, Str("next"));
    }
  }
}

// Declared smaller, with the checksum of the bytes before the cut: delivered.
// A filter whose range starts before the declared size is written whole.
TEST_P(DeclaredSizes, ClippedMembersAndFiltersStraddlingTheDeclaredSize) {
  RarEntry stored = Stored("stored", Str("0123456789"));
  stored.unp_size = 4;
  stored.crc = Crc(Str("0123"));
  RarEntry packed = rar5() ? PackedA("packed", 1) : Packed29("packed");
  packed.unp_size = 5;
  packed.crc = Crc(Bytes(packed.data.begin(), packed.data.begin() + 5));
  std::vector<Got> got = ExtractAll(Build({stored, packed}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rc, 0);
  EXPECT_EQ(got[0].bytes, Str("0123"));
  EXPECT_EQ(got[0].out.Flags, unsigned{RAR_OUT_CLIPPED});
  EXPECT_EQ(got[1].rc, 0);
  EXPECT_EQ(got[1].bytes, Bytes(packed.data.begin(), packed.data.begin() + 5));
  EXPECT_EQ(got[1].out.Flags, 0u);

  if (rar5()) return;  // the RAR 5 filter rule is covered by the decoder's tests
  // RAR 3: an E8 filter over [2, 12), with the size declared as 3.
  const Bytes e8 = rarlib::test29::ForgeProgram(53, 0xAD576887u);
  rarlib::test29::LzWriter w;
  w.Tables();
  w.Literals(Str("ab"));
  w.Filter(rarlib::test29::RecordFields{1, 0, false, 10, {}, &e8});
  w.Literals({0xE8, 0x10, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90});
  w.Literals(Str("tail"));
  w.End(true);
  RarEntry f;
  f.name = "filtered";
  f.method = 3;
  f.unp_ver = 29;
  f.packed = w.bytes();
  f.data = Str("ab");
  const Bytes filtered = {0xE8, 0x10 - 3, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90};
  f.data.insert(f.data.end(), filtered.begin(), filtered.end());
  f.unp_size = 3;
  got = ExtractAll(Build({f}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rc, 0);
  EXPECT_EQ(got[0].bytes, f.data);
  EXPECT_EQ(got[0].out.Delivered, 12u);
  EXPECT_EQ(got[0].out.Flags, unsigned{RAR_OUT_LONGER});
}

// AES data is decrypted in whole blocks: a member packed into fewer than 16
// bytes is its raw bytes, and the last (size mod 16) bytes pass through raw.
TEST_P(DeclaredSizes, EncryptedDataOfPartialBlocksEndsInRawBytes) {
  testsupport::RarPassword pw;
  pw.password = "secret";
  pw.salt = rar5() ? Bytes(16, 7) : Bytes(8, 7);
  for (size_t size : {size_t{15}, size_t{20}, size_t{33}}) {
    SCOPED_TRACE(size);
    const size_t whole = size / 16 * 16;
    Bytes want(whole);
    for (size_t i = 0; i < whole; ++i) want[i] = uint8_t('a' + i % 26);
    RarEntry e = Stored("secret.txt", want);
    const Bytes tail(size % 16, 0x5A);
    want.insert(want.end(), tail.begin(), tail.end());
    e.crc = Crc(want);  // the checksum over what is delivered (MAC form for RAR 5)
    testsupport::EncryptEntry(&e, GetParam(), pw);
    e.packed->insert(e.packed->end(), tail.begin(), tail.end());
    e.unp_size = want.size();
    const std::vector<Got> got = ExtractAll(Build({e}), {}, "secret");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[0].bytes, want);
    EXPECT_EQ(got[0].out.Flags, unsigned{RAR_OUT_RAW_TAIL});
  }
}

// A member that fails to decode leaves its solid run as it stands: the members
// after it decode on and are delivered when their checksum fits, whether they
// are extracted in order, after skips, or with a password set (the failed
// member then stays for a retry).
TEST(SolidRunAfterAFailure, LaterMembersDecodeOnFromTheWindow) {
  RarWriter w(Format::kRar5);
  w.Solid();
  RarEntry broken = PackedA("m1", 2, true);
  (*broken.packed)[1] ^= 1;  // the block header's check byte
  w.Add(PackedA("m0", 1)).Add(broken).Add(PackedA("m2", 3, true));
  const Bytes archive = w.Build();
  for (const char* password : {static_cast<const char*>(nullptr), "any"}) {
    for (const std::vector<bool>& extract : {std::vector<bool>{true, true, true},
                                             std::vector<bool>{false, false, true},
                                             std::vector<bool>{false, true, true}}) {
      SCOPED_TRACE(std::string(password ? "password, " : "") + std::to_string(extract[0]) +
                   std::to_string(extract[1]));
      const std::vector<Got> got = ExtractAll(archive, extract, password);
      ASSERT_EQ(got.size(), 3u);
      if (extract[1]) {
        EXPECT_EQ(got[1].rc, ERAR_BAD_DATA);
      }
      EXPECT_EQ(got[2].rc, 0);
      EXPECT_EQ(got[2].bytes, Bytes(Rar5BombSize(3), 'A'));
      EXPECT_EQ(got[2].out.Flags, unsigned{RAR_OUT_AFTER_FAILURE});
    }
  }
}

// A first member flagged solid has no run before it: it starts afresh.
TEST(SolidRunAfterAFailure, AFirstMemberFlaggedSolidStartsFromNothing) {
  for (bool main_solid : {false, true}) {
    RarWriter w(Format::kRar5);
    w.Solid(main_solid);
    w.Add(PackedA("first", 1, true));
    const std::vector<Got> got = ExtractAll(w.Build());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[0].bytes, Bytes(Rar5BombSize(1), 'A'));
  }
}

// Output beyond what a member declares draws on the allowance: a member of
// unknown size fails past it, as a member over the bound always has.
TEST(DeclaredSizesWork, OutputBeyondTheDeclaredSizeIsPaidFromTheAllowance) {
  testsupport::ScratchDir dir;
  RarEntry e = PackedA("unknown", 8);
  e.unknown_size = true;
  const std::string path = dir.Write("u.rar", RarWriter(Format::kRar5).Add(e).Build());
  for (const uint64_t allowance : {Rar5BombSize(8) - 1, Rar5BombSize(8)}) {
    rarlib::Archive a;
    RAROpenArchiveDataEx d = RAROpenArchiveDataEx();
    ASSERT_EQ(a.Open(path, RAR_OM_EXTRACT, &d), 0);
    a.set_decode_allowance(allowance);
    ASSERT_EQ(a.ReadHeader(), 0);
    EXPECT_EQ(a.ProcessFile(RAR_TEST, nullptr, nullptr),
              allowance < Rar5BombSize(8) ? ERAR_UNKNOWN_FORMAT : 0);
    RARWork work{};
    a.Work(&work);
    EXPECT_LE(work.DecodedBytes, work.DecodeLimit);
  }
}

// The plug-in writes one Diag record per member delivered under these rules,
// naming the archive, the member and the sizes; and a file gets every byte.
TEST(DeclaredSizesPlugin, FileGetsEveryByteAndADiagRecordTellsTheSizes) {
  PrivateTemp temp;
  testsupport::ScratchDir dir;
  RarEntry shorter = Stored("short.txt", Str("only this"));
  shorter.unp_size = 1000;
  const std::string path =
      dir.Write("sizes.rar", RarWriter(Format::kRar5).Add(shorter).AddFile("fine.txt", "ok").Build());
  DiagCapture diag(UBL_LEVEL_DIAG);
  ArchContext ctx{};
  ASSERT_EQ(ArchOpenFile(&ctx, W(path).c_str(), 0), ARCH_OK);
  const std::string out = dir.path() + "/out";
  EXPECT_EQ(ArchReadMemberToFile(&ctx, W(out).c_str()), ARCH_OK);
  EXPECT_EQ(ctx.currentIndex, 1);
  EXPECT_EQ(ArchReadMemberToFile(&ctx, W(out + "2").c_str()), ARCH_OK);
  ArchClose(&ctx);
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[64];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "only this");
  std::vector<std::u16string> records;
  for (const CapturedRecord& r : diag.records) {
    if (r.level == UBL_LEVEL_DIAG && r.text.rfind(u"ArchReadMemberToFile: ", 0) == 0) {
      records.push_back(r.text);
    }
  }
  ASSERT_EQ(records.size(), 1u);
  const std::u16string want = u"member 0 \"short.txt\": delivered 9 bytes of the 1000 it declares";
  EXPECT_NE(records[0].find(W(path)), std::u16string::npos) << testsupport::Utf16ToUtf8(records[0]);
  EXPECT_NE(records[0].find(want), std::u16string::npos) << testsupport::Utf16ToUtf8(records[0]);
}

}  // namespace
}  // namespace reliability
