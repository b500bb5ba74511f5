// Runs build/archost as a separate process, as a user would, and captures what it says.
#pragma once

#include <string>

namespace archosttest {

struct HostRun {
  int code = -1;     // exit status; -1 when it did not end normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// `args` is a shell fragment (quote paths with Quote). `prefix` goes before the program
// (environment settings, setpriv ...); `redirect` replaces the capture of standard output
// (for example "> /dev/full"). A sanitizer report exits with 86, never taken for 1 or 2.
HostRun Archost(const std::string& args, const std::string& prefix = "",
                const std::string& redirect = "");

// The text in single quotes for the shell.
std::string Quote(const std::string& s);

}  // namespace archosttest
