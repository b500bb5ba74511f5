// The relaxations of the fuzzing build (rarlib/fuzzing.h) stay out of every
// other build: a header or data checksum that does not match is an error, and
// key derivation runs the format's full count (the published vectors in
// crypto_test.cc hold only then).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rarlib/fuzzing.h"
#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::RarEntry;
using testsupport::RarWriter;

static_assert(!rarlib::fuzzing::kRelaxed, "the fuzzing build mode leaked into a product build");
static_assert(rarlib::fuzzing::Rar3KdfRounds() == 0x40000 && rarlib::fuzzing::Rar5KdfLog2(24) == 24,
              "key derivation is cut short outside the fuzzing build");
static_assert(rarlib::fuzzing::PpmModelBytes(256u << 20) == 256u << 20,
              "PPMd models are capped outside the fuzzing build");

// Reads every header of `path` and extracts every member; returns the codes of
// the header reads and extractions in order, ending with the failing read. A
// header read that reports damage adds -Damage after its code.
std::vector<int> Walk(const std::string& path) {
  std::vector<int> codes;
  RARHANDLE h = testsupport::OpenForExtract(path);
  if (h == nullptr) return {-1};
  RARHeaderDataEx hd;
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) {
    const int rc = RARReadHeaderEx(h, &hd);
    codes.push_back(rc);
    if (rc != 0) break;
    if (hd.Damage != 0) codes.push_back(-static_cast<int>(hd.Damage));
    codes.push_back(testsupport::ExtractToMemory(h, &out));
  }
  RARCloseArchive(h);
  return codes;
}

TEST(ChecksEnforced, HeaderAndDataChecksumMismatchesAreErrors) {
  testsupport::ScratchDir dir;
  for (RarWriter::Format format : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    const bool rar5 = format == RarWriter::Format::kRar5;
    RarEntry bad_data;
    bad_data.name = "data";
    bad_data.data = {'p', 'a', 'y'};
    bad_data.crc = 0x12345678;
    RarEntry bad_header;
    bad_header.name = "header";
    bad_header.data = {'x'};
    bad_header.bad_header_crc = true;
    RarWriter w(format);
    w.AddFile("good", "ok").Add(bad_data).Add(bad_header).AddFile("after", "read");
    const std::vector<int> codes = Walk(dir.Write(rar5 ? "c5.rar" : "c4.rar", w.Build()));
    // good: read, extracted; data: read, checksum error; header: read, reported
    // damaged (its fields are consistent), extracted; after: read, extracted.
    const std::vector<int> want = {0, 0, 0, ERAR_BAD_DATA, 0, -RHDD_HEADER_CRC, 0, 0, 0,
                                   ERAR_END_ARCHIVE};
    EXPECT_EQ(codes, want) << (rar5 ? "RAR 5" : "RAR 4");
  }
}

}  // namespace
