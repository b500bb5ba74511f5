// What the harness reports per member, and how it prints the reports: tab-separated
// lines with escaped names, or one JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archost/commands.h"
#include "tools/archost/delivery.h"

namespace archost {

struct MemberReport {
  int32_t index = 0;
  std::string name;
  uint32_t declared = 0;  // unpackedSize: the low 32 bits of the declared size
  uint32_t method = 0;
  bool encrypted = false;
  Kind kind = Kind::Unknown;
  bool stream = false;     // an alternate data stream of `owner` (member_name.h)
  std::string owner;
  std::string escape;      // why an extractor would write it outside its destination
  bool delivered = false;  // `size` holds what the plug-in delivered
  uint64_t size = 0;
  std::string status;  // OK, FAILED, SKIPPED, NOT_REACHED; empty when not extracted
  int32_t code = 0;    // FAILED: the plug-in's code (0: the harness failed)
  std::string reason;  // FAILED and SKIPPED: why
  std::string sha256;  // scan only; empty when unknown
  std::string path;    // extract only
};

// "OK", "FAILED(29: wrong password)", "SKIPPED(reason)", "NOT_REACHED".
std::string statusText(const MemberReport& r);

enum class Columns {
  List,     // header line; index, declared size, method name, marks, name
            // (marks: kind - d l s ?, E encrypted, then ! when the name escapes)
  Scan,     // index, status, delivered size, SHA-256, name
  Extract,  // index, status, delivered size, path
};

// Prints the reports on standard output (the caller checks the writes).
void printReports(const Options& o, const std::vector<MemberReport>& reports, Columns cols,
                  int32_t memberCount);

}  // namespace archost
