// Why something failed, from what a host can tell: the path on disk, the plug-in's code,
// the member's flags and position, whether passwords were given. The plug-in reports
// codes only; these turn them into the likely cause for a person reading the output.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/arcunpack.h"

namespace archost {

// Why an open answered `rc` (not ARCH_OK): a missing file, a folder, an empty or too
// small file, something that is not a regular file, a file that cannot be read, no
// member found (encrypted headers without a fitting password, or a broken first
// header), not a RAR archive.
std::string openFailureReason(const std::string& path, int32_t rc, bool passwordGiven);

struct MemberFailure {
  bool encrypted = false;     // flags[5] of the member
  bool passwordGiven = false;
  bool lastMember = false;    // the member is the archive's last
  bool volumeSet = false;     // the archive looks like one volume of a set
  uint64_t delivered = 0;     // bytes the failed extraction left behind
  uint32_t declared = 0;      // unpackedSize (0xFFFFFFFF: 4 GiB or more)
};

// The likely cause of a failed member: "password missing", "wrong password",
// "continues in another volume", "size of 4 GiB or more", else "data error".
std::string memberFailureReason(const MemberFailure& f);

// True when `path` is named like a volume of a multi-volume set (name.partN.rar,
// name.rNN) or a sibling volume stands beside it (name.r00, name.part2.rar).
bool looksLikeVolume(const std::string& path);

// The name of a compression method byte: 48 stored .. 53 best, else the number.
std::string methodName(uint32_t method);

}  // namespace archost
