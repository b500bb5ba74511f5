/*
 * Runs the harness through the shell with popen: standard output is read from the pipe, and
 * standard error goes to a temporary file made by mkstemp, read back once the process ends and
 * then unlinked. Quote makes any text one literal shell word, so paths with spaces or odd bytes
 * survive.
 */
#include "tests/tools/archost_run.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace archosttest {

std::string Quote(const std::string& s) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, an escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

HostRun Archost(const std::string& args, const std::string& prefix, const std::string& redirect) {
  // The file is only created here and closed at once; the shell's 2> reopens it by name.
  char errPath[] = "/tmp/archost_err_XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd >= 0) close(fd);
  const std::string cmd =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=86\" UBSAN_OPTIONS=\"$UBSAN_OPTIONS:exitcode=86\" " +
      prefix + " " + Quote(std::string(ARCUNPACK_BUILD_DIR) + "/archost") + " " + args + " " +
      redirect + " 2>" + errPath;
  HostRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream err(errPath, std::ios::binary);
  std::ostringstream text;
  text << err.rdbuf();
  r.err = text.str();
  unlink(errPath);
  return r;
}

}  // namespace archosttest
