// Stream members through the host exports: listing, lookup, the index and extraction
// agree through all three opens, and a stream whose stored name is empty or cannot be
// decoded is still a member, with one Diag record naming the archive and the fault.
#include <gtest/gtest.h>

#include "tests/plugin/plugin_test_util.h"
#include "tests/plugin/three_opens.h"
#include "tests/support/diag_capture.h"

namespace plugintest {
namespace {

using testsupport::RarEntry;

const char kPayloadName[] = "cv.pdf:..\\..\\AppData\\Roaming\\Startup\\run.bat";

TEST(PluginStreams, ListedFoundAndExtractedThroughEveryOpen) {
  testsupport::ScratchDir dir;
  TempFolder temp;
  for (RarWriter::Format f : {RarWriter::Format::kRar4, RarWriter::Format::kRar5}) {
    RarEntry unnamed;
    unnamed.stream = "";
    unnamed.data = bytesOf("no name");
    RarWriter w(f);
    w.AddFile("cv.pdf", std::string(32, 'd'))
        .AddStream(":..\\..\\AppData\\Roaming\\Startup\\run.bat", std::string(1360, 'P'))
        .Add(unnamed)
        .AddFile("after.txt", "after");
    const Bytes bytes = w.Build();
    const std::string path = dir.Write("ads.rar", bytes);
    for (const Opener& o : kOpeners) {
      SCOPED_TRACE(std::string(f == RarWriter::Format::kRar4 ? "RAR 4 " : "RAR 5 ") + o.name);
      DiagCapture diag(UBL_LEVEL_DIAG);
      Ctx ctx;
      ASSERT_EQ(ARCH_OK, o.open(ctx.get(), bytes, path));
      ASSERT_EQ(4, ctx->memberCount);
      for (const char* name : {"cv.pdf", kPayloadName, "cv.pdf:<unnamed stream>", "after.txt"}) {
        EXPECT_EQ(1, ArchDoesMemberExist(ctx.get(), W(name).c_str())) << name;
      }
      EXPECT_EQ(0, ArchDoesMemberExist(ctx.get(), W("cv.pdf:run.bat").c_str()));
      // The lookup lands on the stream; extraction delivers its bytes and moves on.
      ASSERT_EQ(1, ArchFindItemByPath(ctx.get(), W(kPayloadName).c_str()));
      EXPECT_EQ(1, ctx->currentIndex);
      EXPECT_EQ(1360u, ctx->unpackedSize);
      std::vector<uint8_t> buf(2000);
      ASSERT_EQ(ARCH_OK, ArchReadMemberToBuffer(ctx.get(), buf.data(), uint32_t(buf.size())));
      EXPECT_EQ(std::string(1360, 'P'), std::string(buf.begin(), buf.begin() + 1360));
      EXPECT_EQ(2, ctx->currentIndex);
      EXPECT_EQ("cv.pdf:<unnamed stream>", ctx.name());
      const std::string out = dir.path() + "/unnamed.out";
      ASSERT_EQ(ARCH_OK, ArchReadMemberToFile(ctx.get(), W(out).c_str()));
      EXPECT_EQ("no name", fileText(out));
      EXPECT_EQ("after.txt", ctx.name());

      size_t named = 0;
      for (const CapturedRecord& r : diag.records) {
        if (r.level != UBL_LEVEL_DIAG || r.text.rfind(u"ArchOpenFile: ", 0) != 0) continue;
        ++named;
        EXPECT_NE(std::u16string::npos, r.text.find(u"cv.pdf:<unnamed stream>"));
        EXPECT_NE(std::u16string::npos, r.text.find(u"is empty"));
      }
      EXPECT_EQ(1u, named);
    }
  }
}

}  // namespace
}  // namespace plugintest
