// The harness as a user meets it: what it prints and hashes is what the plug-in delivered,
// names never reach the terminal raw, every failure (of a write, a folder, an open, an
// argument) is said and ends with a non-zero status, and extraction keeps what it made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"
#include "tests/tools/archost_run.h"

namespace {

using archosttest::Archost;
using archosttest::HostRun;
using archosttest::Quote;
using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarPassword;
using testsupport::RarWriter;
using testsupport::ScratchDir;

const RarWriter::Format kRar5 = RarWriter::Format::kRar5;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!testsupport::ReadFile(path, &bytes)) return "(missing)";
  return std::string(bytes.begin(), bytes.end());
}

std::string Sha(const std::string& s) {
  return testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A file, a symbolic link declaring more than its target's text, a folder.
Bytes KindsArchive() {
  RarWriter w(kRar5);
  w.AddFile("file.txt", "hello");
  RarEntry link;
  link.name = "lnk";
  link.link_target = "file.txt";
  link.unp_size = 64;
  w.Add(link);
  w.AddDir("d");
  return w.Build();
}

TEST(ArchostOutput, PrintsAndHashesWhatWasDeliveredAndTellsKinds) {
  ScratchDir dir;
  const std::string a = Quote(dir.Write("kinds.rar", KindsArchive()));

  const HostRun cat = Archost("cat " + a + " lnk");
  EXPECT_EQ(0, cat.code) << cat.err;
  EXPECT_EQ("file.txt", cat.out);  // the delivered text, never padded to the declared 64

  const HostRun scan = Archost("scan " + a);
  EXPECT_EQ(0, scan.code) << scan.err;
  EXPECT_TRUE(Contains(scan.out, "1\tOK\t8\t" + Sha("file.txt") + "\tlnk\n")) << scan.out;
  EXPECT_TRUE(Contains(scan.out, "2\tOK\t0\t-\td\n")) << scan.out;

  const HostRun list = Archost("list " + a);
  EXPECT_EQ(0, list.code) << list.err;
  EXPECT_EQ(
      "index\tsize\tmethod\tmarks\tname\n"
      "0\t5\tstored\t--\tfile.txt\n"
      "1\t64\tstored\tl-\tlnk\n"
      "2\t0\tstored\td-\td\n",
      list.out);

  const HostRun json = Archost("--json list " + a);
  EXPECT_TRUE(Contains(json.out, "\"name\":\"file.txt\",\"size\":5,\"method\":48,"
                                 "\"methodName\":\"stored\",\"encrypted\":false,\"type\":\"file\""))
      << json.out;
  EXPECT_TRUE(Contains(json.out, "\"type\":\"link\"")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"type\":\"directory\"")) << json.out;
}

TEST(ArchostOutput, NamesNeverReachTheTerminalRaw) {
  ScratchDir dir;
  RarWriter w(kRar5);
  w.AddFile("a\x1b]2;owned\x07\xc2\x9b" "b.txt", "x");
  const std::string a = dir.Write("esc.rar", w.Build());
  const std::string escaped = "a\\x1b]2;owned\\x07\\xc2\\x9bb.txt";
  // Text lines and the progress line on a terminal (script gives the harness one).
  const HostRun scan = Archost("scan " + Quote(a));
  EXPECT_TRUE(Contains(scan.out, escaped)) << scan.out;
  const std::string log = dir.path() + "/tty.log";
  const std::string inner =
      Quote(std::string(ARCUNPACK_BUILD_DIR) + "/archost") + " scan " + Quote(a);
  Archost("", "script -qfec " + Quote(inner) + " " + Quote(log) + " #");
  const std::string seen = ReadText(log);
  EXPECT_TRUE(Contains(seen, escaped)) << seen;
  EXPECT_FALSE(Contains(seen, "\x1b]2;")) << seen;
  EXPECT_FALSE(Contains(seen, "\x07")) << seen;
  const HostRun json = Archost("--json list " + Quote(a));
  EXPECT_TRUE(Contains(json.out, "a\\u001b]2;owned\\u0007\\u009bb.txt")) << json.out;
}

TEST(ArchostOutput, AFailedWriteFailsTheRun) {
  ScratchDir dir;
  const std::string a = Quote(dir.Write("kinds.rar", KindsArchive()));
  for (const std::string& cmd : {"cat " + a + " file.txt", "scan " + a, "list " + a,
                                 "--json scan " + a, "extract " + a + " " + Quote(dir.path() + "/o")}) {
    SCOPED_TRACE(cmd);
    const HostRun r = Archost(cmd, "", "> /dev/full");
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, "cannot write the output: No space left on device")) << r.err;
  }
}

// Encrypted headers: the right password is found among the candidates at the open.
TEST(ArchostPasswords, CandidatesAreTriedAtTheOpenAndOnMembers) {
  ScratchDir dir;
  RarPassword p;
  p.password = "right";
  p.salt = Bytes(16, 7);
  RarWriter hidden(kRar5);
  RarEntry e;
  e.name = "secret.txt";
  e.data = {'s', 'e', 'c'};
  testsupport::EncryptEntry(&e, kRar5, p);
  hidden.Add(e);
  testsupport::EncryptHeaders(&hidden, kRar5, p);
  const std::string h = Quote(dir.Write("hidden.rar", hidden.Build()));
  RarWriter plain(kRar5);
  plain.Add(e).AddFile("open.txt", "o");
  const std::string m = Quote(dir.Write("members.rar", plain.Build()));

  struct Case {
    std::string args;
    int code;
    std::string out, err;
  } cases[] = {
      {"list --password wrong --password right " + h, 0, "0\t3\tstored\t-E\tsecret.txt\n", ""},
      {"--via buffer scan --password wrong --password right " + h, 0, "\tOK\t3\t", ""},
      {"list --password wrong " + h, 2, "",
       "no member found: the headers are encrypted and no password given fits"},
      {"list " + h, 2, "", "the headers are encrypted (give --password)"},
      {"scan --password wrong --password right " + m, 0, "0\tOK\t3\t", ""},
      {"scan " + m, 1, "0\tFAILED(29: password missing)\t3\t-\tsecret.txt\n1\tOK", ""},
      {"scan --password wrong " + m, 1, "0\tFAILED(29: wrong password)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = Archost(c.args);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
  }
}

TEST(ArchostReasons, OpenFailuresSayWhy) {
  ScratchDir dir;
  const std::string empty = dir.Write("empty.rar", {});
  const std::string small = dir.Write("small.rar", Bytes(20, 'R'));
  const std::string junk = dir.Write("junk.rar", Bytes(100, 0));
  RarWriter broken(kRar5);
  broken.Add([] {
    RarEntry e;
    e.name = "x";
    e.data = {'x'};
    e.bad_header_crc = true;
    e.method = 7;  // with no such method the header is not read past its checksum
    e.packed = Bytes{'x'};
    return e;
  }());
  const std::string bad = dir.Write("broken.rar", broken.Build());
  struct Case {
    std::string path, reason;
  } cases[] = {
      {dir.path() + "/absent.rar", "no such file"},
      {dir.path(), "it is a folder, not a file"},
      {"/dev/null", "not a regular file"},
      {empty, "the file is empty"},
      {small, "too small to be an archive (20 bytes"},
      {junk, "not a RAR archive"},
      {bad, "no member found: the headers are encrypted (give --password), or the archive has "
            "no member or a broken first header"},
  };
  for (const Case& c : cases) {
    for (const char* via : {"file", "buffer", "stream"}) {
      SCOPED_TRACE(c.path + " via " + via);
      const HostRun r = Archost(std::string("--via ") + via + " list " + Quote(c.path));
      EXPECT_EQ(2, r.code);
      EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
      const HostRun j = Archost(std::string("--via ") + via + " --json list " + Quote(c.path));
      EXPECT_TRUE(Contains(j.out, "\"reason\":\"") && Contains(j.out, c.reason)) << j.out;
    }
  }
  // No temporary folder for the copy of an archive read from memory ($TMPDIR passed on).
  const std::string a = dir.Write("kinds.rar", KindsArchive());
  const HostRun r = Archost("--via buffer list " + Quote(a), "env -u TEMP TMPDIR=/nonexistent/t");
  EXPECT_EQ(2, r.code);
  EXPECT_TRUE(Contains(r.err, "(result 13): no temporary file could be created in $TEMP")) << r.err;
}

TEST(ArchostReasons, FailedMembersSayWhy) {
  ScratchDir dir;
  // A member whose data does not match its checksum, then one split over two volumes.
  RarWriter w(kRar5);
  RarEntry damaged;
  damaged.name = "damaged.bin";
  damaged.data = {'a', 'b', 'c'};
  damaged.crc = 1;
  w.Add(damaged).AddFile("ok.txt", "fine").AddFile("split.bin", std::string(3000, 's'));
  const std::string first = dir.WriteVolumes("set", w.BuildVolumes(1500));
  const HostRun r = Archost("--via buffer scan " + Quote(first));
  EXPECT_EQ(1, r.code);
  EXPECT_TRUE(Contains(r.out, "0\tFAILED(29: data error)\t3\t-\tdamaged.bin\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\tOK\t4\t")) << r.out;
  EXPECT_TRUE(Contains(r.out, "FAILED(29: continues in another volume)")) << r.out;
  const HostRun json = Archost("--via buffer --json scan " + Quote(first));
  EXPECT_TRUE(Contains(json.out, "\"status\":\"FAILED\",\"code\":29,\"reason\":\"data error\""))
      << json.out;
  // The plug-in's own reason, with the engine's code, on request.
  EXPECT_FALSE(Contains(r.err, "engine code")) << r.err;
  const HostRun diag = Archost("--diag --via buffer scan " + Quote(first));
  EXPECT_TRUE(Contains(diag.err, "member 0 \"damaged.bin\" failed: bad data or a broken header "
                                 "(engine code 12)"))
      << diag.err;
}

TEST(ArchostArguments, UsageErrorsSayWhatWasWrong) {
  ScratchDir dir;
  const std::string a = Quote(dir.Write("kinds.rar", KindsArchive()));
  struct Case {
    std::string args, err;
  } cases[] = {
      {"sample /nonexistent/x.rar", "cannot write /nonexistent/x.rar: No such file or directory"},
      {"--max-memory abc list " + a, "--max-memory takes a number of bytes, not 'abc'"},
      {"--max-memory -1 list " + a, "--max-memory takes a number of bytes, not '-1'"},
      {"--max-memory 99999999999999999999999 list " + a, "--max-memory takes a number"},
      {"--via pipe list " + a, "--via takes file, buffer or stream, not 'pipe'"},
      {"--bogus list " + a, "unknown option '--bogus'"},
      {"frobnicate " + a, "unknown command 'frobnicate'"},
      {"cat " + a, "cat takes ARCHIVE MEMBER: missing argument"},
      {"list " + a + " extra", "list takes ARCHIVE: too many arguments"},
      {"--password", "--password needs a value"},
      {"cat " + a + " absent.txt", "no member named absent.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = Archost(c.args);
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    EXPECT_LT(r.err.size(), 300u) << "a usage error is one message, not the whole usage";
  }
  const HostRun ok = Archost("--max-memory 100 cat " + a + " file.txt");
  EXPECT_EQ(0, ok.code);
  EXPECT_EQ("hello", ok.out);

  const HostRun help = Archost("--help");
  EXPECT_EQ(0, help.code);
  EXPECT_TRUE(Contains(help.out, "exit status:\n  0  every member was handled")) << help.out;
  const HostRun version = Archost("--version");
  EXPECT_EQ(0, version.code) << version.err;
  EXPECT_TRUE(Contains(version.out, "archost 1.")) << version.out;
  EXPECT_TRUE(Contains(version.out, "ArchInitInfo: 57 1612 1 (")) << version.out;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file member and a directory member of one name: the first one extracted stays.
TEST(ArchostExtract, ClashingKindsKeepTheFirst) {
  ScratchDir dir;
  RarWriter w(kRar5);
  w.AddFile("x", "file first").AddDir("x").AddDir("y").AddFile("y", "after the folder");
  w.AddFile("x", "same kind again");
  const std::string a = dir.Write("clash.rar", w.Build());
  const std::string out = dir.path() + "/out";
  const HostRun r = Archost("extract " + Quote(a) + " " + Quote(out));
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(
      "0\tOK\t10\tx\n"
      "1\tSKIPPED(clash: a file of that name is there)\t0\tx\n"
      "2\tOK\t0\ty\n"
      "3\tSKIPPED(clash: a folder of that name is there)\t16\ty\n"
      "4\tOK\t15\tx\n",
      r.out);
  EXPECT_EQ("same kind again", ReadText(out + "/x"));
  EXPECT_TRUE(IsDir(out + "/y"));
  // Nothing staged is left behind.
  const HostRun ls = Archost("", "ls -A " + Quote(out) + " #");
  EXPECT_EQ("x\ny\n", ls.out);
}

// A destination the user cannot write: the real cause, never "unsafe path", and a
// directory member that made nothing is not OK. Root writes anywhere, so as root the
// harness runs as nobody.
TEST(ArchostExtract, AFolderThatCannotBeWrittenIsReportedAsSuch) {
  std::string prefix;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  ScratchDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  RarWriter w(kRar5);
  w.AddFile("top.txt", "t").AddFile("sub/inner.txt", "i").AddDir("made");
  const std::string a = dir.Write("perm.rar", w.Build());
  ASSERT_EQ(0, chmod(a.c_str(), 0644));
  const std::string out = dir.path() + "/locked";
  ASSERT_EQ(0, mkdir(out.c_str(), 0555));
  const HostRun r = Archost("extract " + Quote(a) + " " + Quote(out), prefix);
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_EQ(
      "0\tSKIPPED(cannot write in the folder: Permission denied)\t1\ttop.txt\n"
      "1\tSKIPPED(cannot create folder sub: Permission denied)\t1\tsub/inner.txt\n"
      "2\tSKIPPED(cannot write in the folder: Permission denied)\t0\tmade\n",
      r.out);
  chmod(out.c_str(), 0755);
}

}  // namespace

namespace {

// Linux paths are bytes: a folder and an archive name that are not UTF-8 reach the
// plug-in unchanged (surrogate escape through its UTF-16 interface), as does a TEMP
// folder of that kind for the spilled copy.
TEST(ArchostPaths, NamesThatAreNotUtf8OpenExtractAndPrintEscaped) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/caf\xe9";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  RarWriter w(kRar5);
  w.AddFile("in.txt", "inside").AddDir("d");
  const std::string a = folder + "/s\xff\xc3\xa9.rar";
  {
    const Bytes bytes = w.Build();
    FILE* f = std::fopen(a.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    ASSERT_EQ(0, std::fclose(f));
  }
  // TMPDIR alone: the harness passes it on to the plug-in as TEMP.
  const std::string temp = "env -u TEMP TMPDIR=" + Quote(folder);
  for (const char* via : {"file", "buffer", "stream"}) {
    SCOPED_TRACE(via);
    const HostRun scan = Archost(std::string("--via ") + via + " scan " + Quote(a), temp);
    EXPECT_EQ(0, scan.code) << scan.err;
    EXPECT_TRUE(Contains(scan.out, "0\tOK\t6\t" + Sha("inside") + "\tin.txt\n")) << scan.out;
    const HostRun json = Archost(std::string("--via ") + via + " --json list " + Quote(a), temp);
    EXPECT_TRUE(Contains(json.out, "{\"archive\":\"" + dir.path() + "/caf\\udce9/s\\udcff\xc3\xa9.rar\""))
        << json.out;
    const std::string out = folder + "/out\xfe-" + via;
    const HostRun x = Archost(std::string("--via ") + via + " extract " + Quote(a) + " " + Quote(out), temp);
    EXPECT_EQ(0, x.code) << x.out << x.err;
    EXPECT_EQ("inside", ReadText(out + "/in.txt"));
    EXPECT_TRUE(IsDir(out + "/d"));
  }
  // Nothing spilled or staged is left in the temporary folder.
  const HostRun ls = Archost("", "ls -A " + Quote(folder) + " | grep -av '^out' #");
  EXPECT_EQ("s\xff\xc3\xa9.rar\n", ls.out);
  // A missing file of such a name is said to be missing, with its bytes escaped.
  const HostRun missing = Archost("list " + Quote(folder + "/\xff.rar"));
  EXPECT_EQ(2, missing.code);
  EXPECT_TRUE(Contains(missing.err, "caf\\xe9/\\xff.rar: cannot open (result 18): no such file"))
      << missing.err;
}

}  // namespace
