/*
 * Renders member reports on standard output, either as one JSON document when `o.json` is set or
 * as tab-separated lines in the layout `cols` picks. statusText builds the status column, and
 * typeName and kindMark let the stream flag override the kind. Names go through jsonString or
 * escapeName, so any bytes print on one line.
 */
#include "tools/archost/report.h"

#include <cstdio>

#include "tools/archost/reasons.h"
#include "tools/archost/text.h"

namespace archost {

std::string statusText(const MemberReport& r) {
  if (r.status == "FAILED") {
    // A code of 0 drops the prefix. Code 29 with reason "wrong password" gives "FAILED(29: wrong
    // password)", and code 0 gives "FAILED(wrong password)".
    return "FAILED(" + (r.code != 0 ? std::to_string(r.code) + ": " : std::string()) + r.reason +
           ")";
  }
  if (r.status == "SKIPPED") return "SKIPPED(" + r.reason + ")";
  return r.status;
}

namespace {

const char* typeName(const MemberReport& r) { return r.stream ? "stream" : kindName(r.kind); }

char kindMark(const MemberReport& r) {
  if (r.stream) return 's';
  switch (r.kind) {
    case Kind::File:
      return '-';
    case Kind::Directory:
      return 'd';
    case Kind::Link:
      return 'l';
    default:
      return '?';
  }
}

}  // namespace

void printReports(const Options& o, const std::vector<MemberReport>& reports, Columns cols,
                  int32_t memberCount) {
  if (o.json) {
    // "open" is written as a constant 0.
    std::printf("{\"archive\":%s,\"open\":0,\"memberCount\":%d,\"members\":[",
                jsonString(o.archive).c_str(), memberCount);
    for (size_t i = 0; i < reports.size(); ++i) {
      const MemberReport& r = reports[i];
      std::printf("%s{\"index\":%d", i ? "," : "", r.index);
      // A NOT_REACHED entry carries only its index, its status and any reason or path.
      if (r.status != "NOT_REACHED") {
        std::printf(",\"name\":%s,\"size\":%u,\"method\":%u,\"methodName\":%s,"
                    "\"encrypted\":%s,\"type\":\"%s\",\"escapes\":%s",
                    jsonString(r.name).c_str(), r.declared, r.method,
                    jsonString(methodName(r.method)).c_str(), r.encrypted ? "true" : "false",
                    typeName(r), r.escape.empty() ? "false" : "true");
        if (!r.escape.empty()) std::printf(",\"escapeReason\":%s", jsonString(r.escape).c_str());
      }
      if (!r.status.empty()) std::printf(",\"status\":\"%s\"", r.status.c_str());
      if (r.status == "FAILED" && r.code != 0) std::printf(",\"code\":%d", r.code);
      if (!r.reason.empty()) std::printf(",\"reason\":%s", jsonString(r.reason).c_str());
      // "delivered" appears only in the Scan and Extract layouts and only when the flag is set.
      // Its value is `size`.
      if (cols != Columns::List && r.delivered) {
        std::printf(",\"delivered\":%llu", static_cast<unsigned long long>(r.size));
      }
      if (!r.sha256.empty()) std::printf(",\"sha256\":\"%s\"", r.sha256.c_str());
      if (!r.path.empty()) std::printf(",\"path\":%s", jsonString(r.path).c_str());
      std::printf("}");
    }
    std::printf("]}\n");
    return;
  }
  if (cols == Columns::List) std::printf("index\tsize\tmethod\tmarks\tname\n");
  for (const MemberReport& r : reports) {
    // Uses the delivered size when there is one, else the declared low 32 bits.
    const unsigned long long size = r.delivered ? r.size : r.declared;
    if (cols == Columns::Scan) {
      std::printf("%d\t%s\t%llu\t%s\t%s\n", r.index, escapeName(statusText(r)).c_str(), size,
                  r.sha256.empty() ? "-" : r.sha256.c_str(), escapeName(r.name).c_str());
    } else if (cols == Columns::Extract) {
      std::printf("%d\t%s\t%llu\t%s\n", r.index, escapeName(statusText(r)).c_str(), size,
                  escapeName(r.path.empty() ? r.name : r.path).c_str());
    } else if (r.status == "NOT_REACHED") {
      std::printf("%d\t-\t-\t??\t(not reached)\n", r.index);
    } else {
      // Marks are the kind character, 'E' or '-', then '!' when the name escapes. "-E!" is an
      // encrypted file whose name would escape.
      std::printf("%d\t%u\t%s\t%c%c%s\t%s\n", r.index, r.declared, methodName(r.method).c_str(),
                  kindMark(r), r.encrypted ? 'E' : '-', r.escape.empty() ? "" : "!",
                  escapeName(r.name).c_str());
    }
  }
}

}  // namespace archost
