// The harness's commands: what a scanning engine does with an archive through the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archost/session.h"

namespace archost {

// Exit statuses of the harness.
enum Exit : int {
  kExitOk = 0,            // every member was handled
  kExitMemberFailed = 1,  // some member failed, was skipped or could not be reached
  kExitRequestFailed = 2  // usage error, plug-in not loaded, archive not opened,
                          // member not found, output not written
};

struct Options {
  std::string command;  // list, extract, cat, scan
  std::string archive;  // path; empty = the built-in sample
  std::string member;   // cat: the member's name as the archive reports it
  std::string outDir;   // extract: the destination folder
  // Candidate passwords in the order given; the first is set before the open, the others
  // are tried at the open when it finds no member and on an encrypted member that fails.
  std::vector<std::string> passwords;
  Via via = Via::File;
  bool json = false;
  // Members of at most this many bytes are extracted with ArchReadMemberToBuffer; the
  // others (all by default) into a private temporary file, which shows exactly what the
  // plug-in delivered. A buffer takes the declared size as delivered.
  uint64_t maxMemory = 0;
};

// Each runs on an open session and returns the process exit status (Exit).
int runList(Session& s, const Options& o);
int runScan(Session& s, const Options& o);
int runExtract(Session& s, const Options& o);
int runCat(Session& s, const Options& o);

}  // namespace archost
