// archost: a host for the arcunpack plug-in, loading it with dlopen as a scanning engine
// does. Without arguments it scans a small archive that it builds itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/archost/commands.h"
#include "tools/archost/loader.h"
#include "tools/archost/reasons.h"
#include "tools/archost/sample.h"
#include "tools/archost/session.h"
#include "tools/archost/text.h"

#ifndef ARCHOST_VERSION
// The build may define ARCHOST_VERSION; without it --version prints this word.
#define ARCHOST_VERSION "unknown"
#endif

namespace {

// Printed to standard output by -h or --help, which returns success as soon as it is met, so later
// arguments are not checked.
const char kUsage[] =
    "usage: archost [options] [command args]\n"
    "  list ARCHIVE          list the members: index, declared size, method, marks, name;\n"
    "                        marks: d directory, l link (one that delivered fewer bytes\n"
    "                        than it declares; other links show as files), s alternate\n"
    "                        data stream (named OWNER:STREAM after its owner), - file,\n"
    "                        ? unknown (the member did not extract), then E encrypted\n"
    "                        or -, then ! when a Windows or Unix extractor would write\n"
    "                        the name outside its destination (also warned about on\n"
    "                        standard error, by every command). Each member is\n"
    "                        extracted into a temporary file to tell its kind.\n"
    "  scan ARCHIVE          extract every member; print index, status, delivered size,\n"
    "                        SHA-256 of the delivered bytes, name\n"
    "  extract ARCHIVE DIR   extract every member below DIR (names made safe; a stream\n"
    "                        becomes one file beside its owner, OWNER_STREAM with '/',\n"
    "                        '\\' and ':' turned into '_'; a member whose name clashes\n"
    "                        with an earlier one of another kind is skipped and the\n"
    "                        earlier one kept)\n"
    "  cat ARCHIVE MEMBER    write one member's delivered bytes to standard output\n"
    "  sample FILE           write the built-in sample archive to FILE\n"
    "  (no command)          scan the built-in sample archive\n"
    "options:\n"
    "  --lib PATH            plug-in library (default: libarcunpack.so beside archost,\n"
    "                        else the installed one)\n"
    "  --via file|buffer|stream   how the archive reaches the plug-in (default file)\n"
    "  --password TEXT       password for encrypted members or headers; repeat it to\n"
    "                        give candidates, tried in turn at the open and on a member\n"
    "                        that fails\n"
    "  --json                one JSON document instead of text lines (per member: type\n"
    "                        file, directory, link, stream or unknown; escapes, and\n"
    "                        escapeReason when an extractor would write it outside)\n"
    "  --max-memory BYTES    extract members of at most BYTES into memory with\n"
    "                        ArchReadMemberToBuffer (default 0: every member goes through\n"
    "                        a temporary file in $TMPDIR, which shows what was delivered)\n"
    "  --diag                the plug-in also writes its Diag records to standard error:\n"
    "                        why a member failed (with the engine's code) and what the\n"
    "                        open read past (sets ARCUNPACK_LOG_LEVEL=diag)\n"
    "  --version             the harness's version and the plug-in's ArchInit values\n"
    "  -h, --help            this text\n"
    "The plug-in puts archives read from memory or a stream into $TEMP; archost sets\n"
    "TEMP to $TMPDIR when TEMP is not set.\n"
    "Names and paths that are not valid UTF-8 reach the plug-in with surrogate escape\n"
    "(bytes 0x80-0xFF as U+DC80-U+DCFF); text output shows such bytes and control\n"
    "characters as \\xNN, JSON as \\uDCNN and \\u00NN.\n"
    "exit status:\n"
    "  0  every member was handled\n"
    "  1  some member failed, was skipped or could not be reached\n"
    "  2  usage error, plug-in not loaded, archive not opened, member not found, or the\n"
    "     output could not be written\n";

// Every usage problem ends here: the text can hold argument bytes, so it is escaped before
// reaching the terminal, and the status is 2.
int usageError(const std::string& what) {
  std::fprintf(stderr, "archost: %s\nRun 'archost --help' for the commands and options.\n",
               archost::escapeName(what).c_str());
  return archost::kExitRequestFailed;
}

// A byte count: decimal digits only, no sign, no overflow.
bool parseBytes(const std::string& text, uint64_t& out) {
  // Twenty digits is the most a uint64_t needs, so longer text is refused before the loop; leading
  // zeros count toward that limit.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before the multiply: 18446744073709551615 passes, while 18446744073709551616 fails
    // on its last digit because v then exceeds (UINT64_MAX - 6) / 10.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = archost::utf8SequenceAt(s, i, &cp);
    // A length of 0 is taken as an invalid sequence, so one bad byte rejects the whole password.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Loads the library only to call ArchInit and check what it fills; no archive is opened.
int printVersion(const std::string& lib) {
  using namespace archost;
  std::printf("archost %s\n", ARCHOST_VERSION);
  PluginApi api;
  std::string error;
  if (!loadPlugin(lib, api, error)) {
    std::printf("plug-in: not loaded (%s)\n", escapeName(error).c_str());
    return kExitRequestFailed;
  }
  // Zeroed first, so any field ArchInit leaves unwritten reads as 0.
  ArchInitInfo info{};
  api.init(&info);
  const bool known = info.value1 == 57 && info.value2 == 1612 && info.value3 == 1;
  std::printf("plug-in: %s\n", escapeName(lib).c_str());
  std::printf("ArchInitInfo: %u %u %u (%s)\n", info.value1, info.value2, info.value3,
              known ? "the fixed values of this plug-in interface; ArchInit writes them the "
                      "same in every build and never reads them back"
                    : "not the values of the arcunpack interface (57 1612 1)");
  // Exit 0 only when all three values match; a mismatch or a load failure gives 2.
  return known ? kExitOk : kExitRequestFailed;
}

// Flushes standard output; a failed write anywhere is reported and fails the run.
int finishOutput(int status) {
  // errno is cleared so the message adds a system reason only when a failing call set one.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // ferror also catches a write that failed earlier without failing the flush, such as a short
  // fwrite in cat; any failure replaces the command's status with 2.
  if (flushed && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "archost: cannot write the output%s%s\n", errno != 0 ? ": " : "",
               errno != 0 ? std::strerror(errno) : "");
  return archost::kExitRequestFailed;
}

// Parses options in any order among positional arguments, handles --version and the sample command
// before any plug-in is loaded, then sets TEMP, loads, opens and dispatches.
int run(int argc, char** argv) {
  using namespace archost;
  Options o;
  std::string lib = defaultLibraryPath();
  std::vector<std::string> args;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value whatever it looks like, so "--lib --json" uses "--json"
    // as the path; false only when nothing follows.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--lib") {
      if (!value(lib)) return usageError("--lib needs a path");
    } else if (a == "--via") {
      if (!value(v)) return usageError("--via needs file, buffer or stream");
      if (v == "file")
        o.via = Via::File;
      else if (v == "buffer")
        o.via = Via::Buffer;
      else if (v == "stream")
        o.via = Via::Stream;
      else
        return usageError("--via takes file, buffer or stream, not '" + v + "'");
    } else if (a == "--password") {
      if (!value(v)) return usageError("--password needs a value");
      if (!validUtf8(v)) return usageError("a password must be valid UTF-8");
      o.passwords.push_back(v);
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--max-memory") {
      if (!value(v)) return usageError("--max-memory needs a number of bytes");
      if (!parseBytes(v, o.maxMemory)) {
        return usageError("--max-memory takes a number of bytes, not '" + v + "'");
      }
    } else if (a == "--diag") {
      // The last argument 1 replaces any value the user already set.
      setenv("ARCUNPACK_LOG_LEVEL", "diag", 1);  // read when the plug-in is loaded
    } else if (a == "--version") {
      version = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option '" + a + "'");
    } else {
      args.push_back(a);
    }
  }
  // --version outranks every command, but the whole command line was parsed first, so an unknown
  // option still fails with a usage error.
  if (version) return printVersion(lib);

  // Built on every run that gets here, since both the sample command and a run without a command
  // need it.
  const std::vector<uint8_t> sample = buildStoredRar4(sampleMembers());
  if (!args.empty() && args[0] == "sample") {
    if (args.size() != 2) return usageError("sample takes one argument: the file to write");
    FILE* f = std::fopen(args[1].c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(sample.data(), 1, sample.size(), f) == sample.size();
    // fclose flushes buffered bytes, so its failure counts like a short write.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "archost: cannot write %s: %s\n", escapeName(args[1]).c_str(),
                   std::strerror(errno));
      return kExitRequestFailed;
    }
    return kExitOk;
  }

  if (args.empty()) {
    o.command = "scan";
  } else {
    o.command = args[0];
    // Counts include the command itself: "cat a.rar" has 2 of the 3 needed and reports a missing
    // argument; 0 marks an unknown command.
    const size_t want = o.command == "extract" || o.command == "cat" ? 3
                        : o.command == "list" || o.command == "scan" ? 2
                                                                     : 0;
    if (want == 0) return usageError("unknown command '" + o.command + "'");
    if (args.size() != want) {
      return usageError(o.command + " takes " +
                        (want == 3 ? o.command == "cat" ? "ARCHIVE MEMBER" : "ARCHIVE DIR"
                                   : "ARCHIVE") +
                        (args.size() < want ? ": missing argument" : ": too many arguments"));
    }
    o.archive = args[1];
    if (o.command == "extract") o.outDir = args[2];
    if (o.command == "cat") o.member = args[2];
  }

  // The plug-in spills into $TEMP; a Unix user sets $TMPDIR.
  const char* temp = std::getenv("TEMP");
  const char* tmpdir = std::getenv("TMPDIR");
  // TEMP is filled from TMPDIR only when unset or empty, and before the load; a user's own TEMP is
  // kept.
  if ((temp == nullptr || *temp == 0) && tmpdir != nullptr && *tmpdir != 0) {
    setenv("TEMP", tmpdir, 1);
  }

  PluginApi api;
  std::string error;
  if (!loadPlugin(lib, api, error)) {
    std::fprintf(stderr, "archost: %s\n", escapeName(error).c_str());
    return kExitRequestFailed;
  }
  ArchInitInfo info{};
  api.init(&info);

  Session session(api);
  // A refused password stops the run with status 2 before any archive is touched.
  if (!o.passwords.empty() && session.setPassword(o.passwords[0]) != ARCH_OK) {
    std::fprintf(stderr, "archost: the plug-in refused the password\n");
    return kExitRequestFailed;
  }
  int32_t rc;
  // An empty archive path only comes from running without a command; the sample is then opened
  // from memory whatever --via says.
  if (o.archive.empty()) {
    if (!o.json) {
      std::fprintf(stderr,
                   "archost: scanning the built-in sample (a %zu-byte RAR 4 archive) from memory\n",
                   sample.size());
    }
    o.archive = "(built-in sample)";
    rc = session.openBytes(sample.data(), static_cast<uint32_t>(sample.size()));
  } else {
    rc = session.openPath(o.archive, o.via, o.passwords, error);
  }
  if (rc != ARCH_OK) {
    // The reason comes from the label, the plug-in's code and whether any password was given;
    // openPath's own error text goes only to standard error.
    const std::string why = openFailureReason(o.archive, rc, !o.passwords.empty());
    // An open failure still yields one JSON document with no members on standard output, besides
    // the message on standard error.
    if (o.json) {
      std::printf("{\"archive\":%s,\"open\":%d,\"reason\":%s,\"members\":[]}\n",
                  jsonString(o.archive).c_str(), rc, jsonString(why).c_str());
    }
    std::fprintf(stderr, "archost: %s: cannot open (result %d): %s%s%s\n",
                 escapeName(o.archive).c_str(), rc, why.c_str(), error.empty() ? "" : "; ",
                 error.c_str());
    // The flush still runs, so a failed write of the JSON line is reported the same way.
    return finishOutput(kExitRequestFailed);
  }
  if (o.command == "list") return finishOutput(runList(session, o));
  if (o.command == "extract") return finishOutput(runExtract(session, o));
  if (o.command == "cat") return finishOutput(runCat(session, o));
  // Commands were checked above, so only scan, named or by default, reaches this line.
  return finishOutput(runScan(session, o));
}

}  // namespace

// The process exits with run's status: 0, 1 or 2 as the usage text lists.
int main(int argc, char** argv) { return run(argc, argv); }
