// Compressed streams from real packed data: the first member of a solid corpus archive
// is copied into a stream block, keeping its sizes and checksum, and that block is put
// between the first and second members of the run. The stream decodes on a fresh state
// of its own; decoding it, skipping it or failing it leaves the run intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rarlib/parser.h"
#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;

// The file blocks of a single-volume archive.
std::vector<rarlib::Block> FileBlocks(const Bytes& archive) {
  rarlib::MemoryAccess mem(archive.data(), archive.size());
  uint64_t sig = 0;
  auto parser = rarlib::MakeParser(rarlib::FindSignature(mem, &sig));
  std::vector<rarlib::Block> out;
  uint64_t pos = 0;
  if (!parser || parser->OpenVolume(mem, sig, &pos) != 0) return out;
  for (rarlib::Block b; parser->ReadBlock(mem, pos, &b) == 0 && b.kind != rarlib::BlockKind::kEnd;
       pos = b.next) {
    if (b.kind == rarlib::BlockKind::kFile) out.push_back(b);
  }
  return out;
}

unsigned Log2(uint64_t v) {
  unsigned n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// The bytes of one stream block named ":copy" carrying member `m`'s packed data, sizes
// and checksum (`crc_xor` spoils the checksum).
Bytes StreamBlockOf(const Bytes& archive, const rarlib::Block& m, bool rar5, uint32_t crc_xor) {
  RarEntry s;
  s.stream = ":copy";
  s.packed = Bytes(archive.begin() + static_cast<long>(m.data_start),
                   archive.begin() + static_cast<long>(m.data_start + m.data_size));
  s.method = static_cast<int>(m.method - 0x30);
  s.unp_ver = static_cast<int>(m.unp_ver);
  s.rar5_algo = m.unp_ver == 70 ? 1 : 0;
  s.dict_code = Log2(m.dict_size / (rar5 ? 128 * 1024 : 64 * 1024));
  s.crc = m.crc ^ crc_xor;
  s.unp_size = m.unp_size;
  RarWriter w(rar5 ? RarWriter::Format::kRar5 : RarWriter::Format::kRar4);
  w.AddFile("x", "").Add(s).NoEndBlock();
  const Bytes built = w.Build();
  const size_t start = w.header_offsets().at(1);
  return Bytes(built.begin() + static_cast<long>(start), built.end());
}

struct Outcome {
  std::vector<std::string> names;
  std::vector<int> rcs;
  std::vector<std::string> sha;
};

// Walks `path`; `op(i)` says what to do with member i (RAR_SKIP, RAR_TEST, RAR_EXTRACT).
template <typename Op>
Outcome Walk(const std::string& path, Op op) {
  Outcome r;
  RARHANDLE h = testsupport::OpenForExtract(path);
  if (h == nullptr) return r;
  RARHeaderDataEx hd;
  for (int i = 0; RARReadHeaderEx(h, &hd) == 0; ++i) {
    r.names.push_back(testsupport::Utf16ToUtf8(hd.FileNameW));
    std::vector<uint8_t> bytes;
    const int what = op(i);
    int rc = what == RAR_EXTRACT ? testsupport::ExtractToMemory(h, &bytes)
                                 : RARProcessFileW(h, what, nullptr, nullptr);
    r.rcs.push_back(rc);
    r.sha.push_back(what == RAR_EXTRACT && rc == 0 ? testsupport::Sha256Hex(bytes) : "");
  }
  RARCloseArchive(h);
  return r;
}

TEST(StreamCorpusTest, CompressedStreamBetweenSolidMembersLeavesTheRunIntact) {
  if (!testsupport::CorpusAvailable()) GTEST_SKIP() << "corpus not present at " << testsupport::CorpusDir();
  testsupport::ScratchDir dir;
  for (const char* name : {"junrar_rar4-solid.rar", "junrar_m3-solid-128k.rar"}) {
    SCOPED_TRACE(name);
    Bytes original;
    ASSERT_TRUE(testsupport::ReadFile(testsupport::CorpusDir() + "/" + name, &original));
    const bool rar5 = original[6] == 0x01;
    const std::vector<rarlib::Block> files = FileBlocks(original);
    ASSERT_GE(files.size(), 3u);
    ASSERT_NE(files[0].method, 0x30u);
    ASSERT_TRUE(files[1].solid_flag);
    const Outcome plain = Walk(dir.Write("plain.rar", original), [](int) { return RAR_EXTRACT; });
    ASSERT_EQ(plain.rcs[1], 0);

    for (uint32_t crc_xor : {0u, 0xFFu}) {
      Bytes spliced = original;
      const Bytes block = StreamBlockOf(original, files[0], rar5, crc_xor);
      spliced.insert(spliced.begin() + static_cast<long>(files[1].start), block.begin(), block.end());
      const std::string path = dir.Write("spliced.rar", spliced);
      const std::string stream_name = plain.names[0] + ":copy";

      // Everything extracted: the stream holds the first member's bytes (or fails its
      // spoiled checksum), the run goes on.
      Outcome all = Walk(path, [](int) { return RAR_EXTRACT; });
      ASSERT_EQ(all.names.size(), plain.names.size() + 1);
      EXPECT_EQ(all.names[1], stream_name);
      EXPECT_EQ(all.rcs[1], crc_xor == 0 ? 0 : ERAR_BAD_DATA);
      if (crc_xor == 0) {
        EXPECT_EQ(all.sha[1], plain.sha[0]);
      }
      for (size_t i = 2; i < all.names.size(); ++i) {
        EXPECT_EQ(all.rcs[i], plain.rcs[i - 1]) << all.names[i];
        EXPECT_EQ(all.sha[i], plain.sha[i - 1]) << all.names[i];
      }
      // The stream skipped, or extracted while the run's first member was skipped.
      for (int skipped : {0, 1}) {
        Outcome r = Walk(path, [&](int i) { return i == skipped ? RAR_SKIP : RAR_EXTRACT; });
        ASSERT_EQ(r.names.size(), all.names.size());
        EXPECT_EQ(r.rcs[2], plain.rcs[1]) << "skipped " << skipped;
        EXPECT_EQ(r.sha[2], plain.sha[1]) << "skipped " << skipped;
        if (skipped == 0) {
          EXPECT_EQ(r.sha[1], all.sha[1]);
        }
      }
    }
  }
}

}  // namespace
