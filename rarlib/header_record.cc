/*
 * Copies a Member's first header and whole-member checks into the fixed C record, zeroing it first
 * so that fields it does not set read as zero.
 */
#include "rarlib/header_record.h"

#include <algorithm>
#include <cstring>

namespace rarlib {

void FillHeaderRecord(const Member& m, RARHeaderDataEx* out) {
  const Block& h = m.header;
  std::memset(out, 0, sizeof *out);
  size_t n = std::min(h.name.size(), size_t{1023});
  // If the cut would leave a high surrogate (0xD800 to 0xDBFF) as the last kept unit, at index
  // 1022, one unit fewer is kept; the terminator then goes at index 1022.
  if (n == 1023 && h.name[1022] >= 0xD800 && h.name[1022] <= 0xDBFF) n = 1022;
  std::memcpy(out->FileNameW, h.name.data(), n * sizeof(char16_t));
  out->FileNameW[n] = 0;
  unsigned flags = 0;
  if (h.split_after) flags |= RHDF_SPLITAFTER;
  if (h.encrypted) flags |= RHDF_ENCRYPTED;
  if (h.solid_flag) flags |= RHDF_SOLID;
  if (h.directory) flags |= RHDF_DIRECTORY;
  out->Flags = flags;
  // 64-bit sizes are split into halves: 5 GiB (0x140000000) gives low 0x40000000 and high 1.
  out->PackSize = static_cast<unsigned>(h.data_size);
  out->PackSizeHigh = static_cast<unsigned>(h.data_size >> 32);
  out->UnpSize = static_cast<unsigned>(h.unp_size);
  out->UnpSizeHigh = static_cast<unsigned>(h.unp_size >> 32);
  out->HostOS = h.host_os;
  out->FileCRC = m.crc;
  out->FileTime = h.ftime;
  out->UnpVer = h.unp_ver;
  out->Method = h.method;
  out->FileAttr = h.attr;
  uint64_t kib = h.dict_size / 1024;
  // The dictionary size in KiB saturates at 0xFFFFFFFF rather than wrapping.
  out->DictSize = kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(kib);
  out->HashType = m.hash_type;
  std::memcpy(out->Hash, m.hash, sizeof out->Hash);
  out->RedirType = h.redir_type;
  out->Damage = (h.header_damaged ? RHDD_HEADER_CRC : 0u) | (h.data_cut ? RHDD_DATA_CUT : 0u) |
                h.anomalies;
  if (h.stream_state == StreamNameState::kEmpty) out->Damage |= RHDD_STREAM_UNNAMED;
  if (h.stream_state == StreamNameState::kUndecodable) out->Damage |= RHDD_STREAM_BADNAME;
  out->Stream = h.stream ? 1 : 0;
}

}  // namespace rarlib
