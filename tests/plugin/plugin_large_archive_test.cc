// An archive file larger than 4 GiB opens in every build, 32-bit hosts
// included: a member whose header lies past 4 GiB is listed and extracts, and
// a member of 4 GiB or more reports the saturated size. The archive is sparse
// (a stored member of 5 GiB of zeros), so it costs no disk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/plugin/plugin_test_util.h"

namespace plugintest {
namespace {

constexpr uint64_t kBig = uint64_t{5} << 30;

// A RAR 5 file header of a stored member of `size` bytes whose data follows it.
Bytes StoredHeader(const std::string& name, uint64_t size) {
  Bytes fields;
  testsupport::PutVint(&fields, 2);       // file header
  testsupport::PutVint(&fields, 0x0002);  // data area present
  testsupport::PutVint(&fields, size);    // packed size
  testsupport::PutVint(&fields, 0);       // file flags: no time, no CRC
  testsupport::PutVint(&fields, size);    // unpacked size
  testsupport::PutVint(&fields, 0x20);    // attributes
  testsupport::PutVint(&fields, 0);       // stored, RAR 5.0 algorithm
  testsupport::PutVint(&fields, 0);       // host: attribute word
  testsupport::PutVint(&fields, name.size());
  fields.insert(fields.end(), name.begin(), name.end());
  Bytes sized;
  testsupport::PutVint(&sized, fields.size());
  sized.insert(sized.end(), fields.begin(), fields.end());
  Bytes block;
  testsupport::Put32(&block, uint32_t(crc32(0, sized.data(), uInt(sized.size()))));
  block.insert(block.end(), sized.begin(), sized.end());
  return block;
}

TEST(PluginLargeArchive, MembersPastFourGiBAreListedAndExtract) {
  testsupport::ScratchDir dir;
  // Signature and main header, the 5 GiB member, then a small member and the end block.
  Bytes head = RarWriter(RarWriter::Format::kRar5).NoEndBlock().Build();
  const Bytes big = StoredHeader("big.bin", kBig);
  head.insert(head.end(), big.begin(), big.end());
  RarWriter tailWriter(RarWriter::Format::kRar5);
  tailWriter.AddFile("after.txt", "past five gibibytes");
  const Bytes whole = tailWriter.Build();
  const Bytes tail(whole.begin() + long(tailWriter.header_offsets().at(0)), whole.end());

  const std::string path = dir.Write("large.rar", head);
  std::error_code ec;
  std::filesystem::resize_file(path, head.size() + kBig, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 5 GiB here: " << ec.message();
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    ASSERT_TRUE(out.good());
  }

  Ctx c;
  ASSERT_EQ(ArchOpenFile(c.get(), W(path).c_str(), 0), ARCH_OK);
  EXPECT_EQ(c->memberCount, 2);
  EXPECT_EQ(c.name(), "big.bin");
  EXPECT_EQ(c->unpackedSize, 0xFFFFFFFFu);
  ASSERT_EQ(ArchNextItem(c.get()), 1);
  EXPECT_EQ(c.name(), "after.txt");
  std::string got(19, '\0');
  ASSERT_EQ(ArchReadMemberToBuffer(c.get(), got.data(), uint32_t(got.size())), ARCH_OK);
  EXPECT_EQ(got, "past five gibibytes");
  std::filesystem::remove(path);
}

// A 4 GiB dictionary, more than a 32-bit address space holds, reserves nothing up
// front: the window grows with the member's output (and a growth past what the
// process can map answers no memory), so the declared dictionary alone fails
// nothing. The member is judged by its data (here not a valid stream, so bad
// data, never a crash), and the archive reads on.
TEST(PluginLargeArchive, DictionaryPastTheAddressSpaceReservesNothingUpFront) {
  if (sizeof(void*) > 4) GTEST_SKIP() << "only a 32-bit process lacks the room for a 4 GiB window";
  testsupport::RarEntry e;
  e.name = "huge-window.bin";
  e.method = 3;
  e.dict_code = 15;  // 128 KiB << 15 = 4 GiB
  e.packed = Bytes(64, 0);
  e.unp_size = kBig;
  RarWriter w(RarWriter::Format::kRar5);
  w.Add(std::move(e));
  w.AddFile("next.txt", "next");
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("window.rar", w.Build());
  Ctx c;
  ASSERT_EQ(ArchOpenFile(c.get(), W(path).c_str(), 0), ARCH_OK);
  std::string buf(64, '\0');
  EXPECT_EQ(ArchReadMemberToBuffer(c.get(), buf.data(), uint32_t(buf.size())), ARCH_E_FAILED);
  ASSERT_EQ(c->currentIndex, 1);
  EXPECT_EQ(ArchReadMemberToBuffer(c.get(), buf.data(), uint32_t(buf.size())), ARCH_OK);
  EXPECT_EQ(buf.substr(0, 4), "next");
}

}  // namespace
}  // namespace plugintest
