// Stream blocks ("STM" services) as the parsers read them: the stored stream
// name in either format, decoded or classed as empty or undecodable, and the
// member name built from it.
#include <gtest/gtest.h>

#include "rarlib/parser.h"
#include "rarlib/rar.h"
#include "rarlib/stream_name.h"
#include "tests/support/rar_writer.h"

namespace {

using rarlib::Block;
using rarlib::StreamNameState;
using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;

// Reads the blocks of `archive` after its main header up to the end block.
std::vector<Block> ReadBlocks(const Bytes& archive) {
  // The signature's position goes into sig, and OpenVolume sets pos past the main header; if no
  // parser is made or the volume will not open, the empty vector is returned.
  rarlib::MemoryAccess mem(archive.data(), archive.size());
  uint64_t sig = 0;
  auto parser = rarlib::MakeParser(rarlib::FindSignature(mem, &sig));
  std::vector<Block> out;
  uint64_t pos = 0;
  if (!parser || parser->OpenVolume(mem, sig, &pos) != 0) return out;
  // Reading stops at the first nonzero status or at the end block, which is not kept; each block's
  // next field gives the position of the following one.
  for (Block b; parser->ReadBlock(mem, pos, &b) == 0 && b.kind != rarlib::BlockKind::kEnd; pos = b.next) {
    out.push_back(b);
  }
  return out;
}

// The one stream block of an archive with a file "f" and the stream `stream`.
Block StreamBlock(RarWriter::Format format, RarEntry stream) {
  // The owner file "f" is added first, so the stream is the second block read back, and its four
  // data bytes are what the cases check as unp_size.
  RarWriter w(format);
  w.AddFile("f", "owner");
  stream.data = {'d', 'a', 't', 'a'};
  w.Add(stream);
  std::vector<Block> blocks = ReadBlocks(w.Build());
  EXPECT_EQ(blocks.size(), 2u);
  // On a wrong count the expectation has already failed; a default Block is returned so the
  // caller's checks still run without indexing past the vector.
  return blocks.size() == 2 ? blocks[1] : Block();
}

RarEntry Named(const std::string& name) {
  RarEntry e;
  e.stream = name;
  return e;
}

// The name stays empty and the stored bytes come from raw_stream, so cases can give bytes no
// string encodes, such as an odd count or an unpaired surrogate.
RarEntry Raw(Bytes raw) {
  RarEntry e;
  e.stream = "";
  e.raw_stream = std::move(raw);
  return e;
}

TEST(StreamBlockTest, NamesDecodeInBothFormats) {
  struct Case {
    const char* what;
    RarWriter::Format format;
    RarEntry entry;
    StreamNameState state;
    std::u16string name;
  };
  const auto k4 = RarWriter::Format::kRar4;
  const auto k5 = RarWriter::Format::kRar5;
  // The old writers' short record on a RAR 5 name, which must still decode.
  RarEntry quirk = Named(":Zone.Identifier");
  quirk.stream_short_record = true;
  // RAR 4 raw bytes are little-endian 16-bit units, so {':',0,'a',0,0,0} is ':' 'a' plus a
  // trailing zero unit, which is dropped, while a zero unit before others makes the name
  // undecodable; RAR 5 raw bytes are UTF-8. A lone colon counts as empty yet keeps ":" as its
  // name.
  const Case kCases[] = {
      {"rar4 name", k4, Named(":ads"), StreamNameState::kDecoded, u":ads"},
      {"rar5 name", k5, Named(":ads"), StreamNameState::kDecoded, u":ads"},
      {"rar4 without colon", k4, Named("ads"), StreamNameState::kDecoded, u"ads"},
      {"rar4 non-ASCII", k4, Named(":\xC3\xA9t\xC3\xA9"), StreamNameState::kDecoded, u":\u00E9t\u00E9"},
      {"rar4 surrogate pair", k4, Named(":\xF0\x9F\x98\x80"), StreamNameState::kDecoded, u":\U0001F600"},
      {"rar5 traversal kept as stored", k5, Named(":..\\..\\run.bat"), StreamNameState::kDecoded,
       u":..\\..\\run.bat"},
      {"rar4 trailing zero unit", k4, Raw({':', 0, 'a', 0, 0, 0}), StreamNameState::kDecoded, u":a"},
      {"rar5 old writers' short record", k5, quirk, StreamNameState::kDecoded, u":Zone.Identifier"},
      {"rar4 empty", k4, Named(""), StreamNameState::kEmpty, u""},
      {"rar5 empty", k5, Named(""), StreamNameState::kEmpty, u""},
      {"rar5 colon only", k5, Named(":"), StreamNameState::kEmpty, u":"},
      {"rar4 odd byte count", k4, Raw({':', 0, 'a'}), StreamNameState::kUndecodable, u""},
      {"rar4 lone surrogate", k4, Raw({':', 0, 0x00, 0xD8, 'a', 0}), StreamNameState::kUndecodable, u""},
      {"rar4 zero inside", k4, Raw({':', 0, 0, 0, 'a', 0}), StreamNameState::kUndecodable, u""},
      {"rar5 ill-formed UTF-8", k5, Raw({':', 0xC3, 'a'}), StreamNameState::kUndecodable, u""},
      {"rar5 zero inside", k5, Raw({':', 0, 'a'}), StreamNameState::kUndecodable, u""},
  };
  for (const Case& c : kCases) {
    Block b = StreamBlock(c.format, c.entry);
    EXPECT_EQ(b.kind, rarlib::BlockKind::kService) << c.what;
    EXPECT_TRUE(b.stream) << c.what;
    EXPECT_TRUE(b.child) << c.what;
    EXPECT_EQ(b.stream_state, c.state) << c.what;
    EXPECT_EQ(b.stream_name, c.name) << c.what;
    EXPECT_EQ(b.unp_size, 4u) << c.what;
  }
}

TEST(StreamBlockTest, OnlyStmServicesAreStreams) {
  for (auto format : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    RarWriter w(format);
    RarEntry f;
    f.name = "f";
    // ACL and CMT services attached to a file; no block read back, the file included, may carry
    // the stream flag.
    f.services = {{"ACL", {1, 2}}, {"CMT", {'c'}}};
    w.Add(f);
    for (const Block& b : ReadBlocks(w.Build())) EXPECT_FALSE(b.stream);
  }
}

// A RAR 5 stream header that fails its CRC is still read when its fields hang
// together, and the short record of old writers counts as filling the area.
TEST(StreamBlockTest, ShortRecordKeepsADamagedHeaderConsistent) {
  RarEntry e = Named(":s");
  e.stream_short_record = true;
  e.bad_header_crc = true;
  Block b = StreamBlock(RarWriter::Format::kRar5, e);
  EXPECT_TRUE(b.header_damaged);
  EXPECT_EQ(b.stream_name, u":s");
}

// Owner and stream are joined by one colon: a stream name starting with ':' is appended as is, a
// bare one gets a colon, an empty owner leaves only the stream name, and colons inside the owner
// stay. Empty and undecodable states both give the same placeholder.
TEST(StreamBlockTest, MemberNames) {
  Block named;
  named.stream_state = StreamNameState::kDecoded;
  named.stream_name = u":s";
  Block bare = named;
  bare.stream_name = u"s";
  Block empty;
  empty.stream_state = StreamNameState::kEmpty;
  Block bad;
  bad.stream_state = StreamNameState::kUndecodable;
  EXPECT_EQ(rarlib::StreamMemberName(u"cv.pdf", named), u"cv.pdf:s");
  EXPECT_EQ(rarlib::StreamMemberName(u"cv.pdf", bare), u"cv.pdf:s");
  EXPECT_EQ(rarlib::StreamMemberName(u"", named), u":s");
  EXPECT_EQ(rarlib::StreamMemberName(u"d/a:b", named), u"d/a:b:s");
  EXPECT_EQ(rarlib::StreamMemberName(u"cv.pdf", empty), u"cv.pdf:<unnamed stream>");
  EXPECT_EQ(rarlib::StreamMemberName(u"cv.pdf", bad), u"cv.pdf:<unnamed stream>");
}

}  // namespace
