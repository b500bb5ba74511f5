// The harness and stream members: `list` marks them, `--json` types them, every name an
// extractor on Windows or Unix would write outside its destination is flagged (and warned
// about on standard error), and `extract` writes a stream as one file beside its owner
// whatever its stream name holds.
#include <gtest/gtest.h>
#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"
#include "tests/tools/archost_run.h"

namespace {

using archosttest::Archost;
using archosttest::HostRun;
using archosttest::Quote;
using testsupport::RarWriter;
using testsupport::ScratchDir;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every regular file below `root`, as paths relative to it.
void Files(const std::string& root, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string sub = rel.empty() ? n : rel + "/" + n;
    if (e->d_type == DT_DIR) {
      Files(root, sub, out);
    } else {
      out->insert(sub);
    }
  }
  closedir(d);
}

TEST(ArchostStreams, MarksFlagsAndExtractsStreams) {
  ScratchDir dir;
  struct Case {
    const char* name;  // a file name, or a stream name (starting with ':') of "cv.pdf"
    bool escapes;
  };
  const Case kCases[] = {
      {":..\\..\\Startup\\run.bat", true},   // the 2025 form
      {":C:\\Windows\\evil.dll", true},      // a drive letter in the stream name
      {":/etc/cron.d/job", true},            // an absolute Unix path in the stream name
      {":Zone.Identifier", false},
      {"../up.txt", true},
      {"a\\..\\..\\up.txt", true},
      {"\\\\server\\share\\x", true},
      {"C:relative.txt", true},
      {"dir/CON.txt", true},
      {"dir/.. ./x", true},
      {"dir/...x", false},
      {"dir/con-notes.txt", false},
  };
  RarWriter w(RarWriter::Format::kRar4);
  w.AddFile("cv.pdf", "decoy document");
  for (const Case& c : kCases) {
    if (c.name[0] == ':') w.AddStream(c.name, std::string("stream ") + c.name);
  }
  for (const Case& c : kCases) {
    if (c.name[0] != ':') w.AddFile(c.name, "file");
  }
  const std::string archive = Quote(dir.Write("ads.rar", w.Build()));

  const HostRun json = Archost("--json list " + archive);
  EXPECT_EQ(0, json.code) << json.err;
  EXPECT_EQ(4u, Count(json.out, "\"type\":\"stream\""));
  size_t flagged = 0;
  for (const Case& c : kCases) flagged += c.escapes;
  EXPECT_EQ(flagged, Count(json.out, "\"escapes\":true")) << json.out;
  EXPECT_EQ(flagged, Count(json.err, "outside the destination")) << json.err;
  EXPECT_EQ(1u, Count(json.out, "\"escapeReason\":\"stream name with a path: drive letter\""));

  const HostRun list = Archost("list " + archive);
  EXPECT_EQ(0, list.code);
  EXPECT_EQ(1u, Count(list.out, "\ts-!\tcv.pdf:..\\\\..\\\\Startup\\\\run.bat\n")) << list.out;
  EXPECT_EQ(1u, Count(list.out, "\ts-\tcv.pdf:Zone.Identifier\n")) << list.out;
  EXPECT_EQ(1u, Count(list.out, "\t--\tcv.pdf\n")) << list.out;

  const std::string out = dir.path() + "/out";
  const HostRun ex = Archost("extract " + archive + " " + Quote(out));
  EXPECT_EQ(0, ex.code) << ex.out << ex.err;
  std::set<std::string> files;
  Files(dir.path(), "", &files);
  // Everything landed inside `out`: the archive itself is the only other file.
  for (const std::string& f : files) {
    EXPECT_TRUE(f == "ads.rar" || f.rfind("out/", 0) == 0) << f;
  }
  EXPECT_EQ(1u, files.count("out/cv.pdf_.._.._Startup_run.bat"));
  EXPECT_EQ(1u, files.count("out/cv.pdf_C__Windows_evil.dll"));
  EXPECT_EQ(1u, files.count("out/cv.pdf__etc_cron.d_job"));
  EXPECT_EQ(1u, files.count("out/cv.pdf_Zone.Identifier"));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(testsupport::ReadFile(out + "/cv.pdf_.._.._Startup_run.bat", &bytes));
  EXPECT_EQ("stream :..\\..\\Startup\\run.bat", std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(testsupport::ReadFile(out + "/cv.pdf", &bytes));
  EXPECT_EQ("decoy document", std::string(bytes.begin(), bytes.end()));
}

}  // namespace
