// The description of the member whose file header the walk reached: its
// parts across volumes, the checks of its whole data, where the walk goes on
// after it, and the work it is granted.
#include <algorithm>
#include <cstring>
#include <utility>

#include "rarlib/archive.h"

namespace rarlib {

void Archive::DescribeMember(Block header) {
  Member& m = walk_.member;
  m = Member();
  m.header = std::move(header);
  Block& h = m.header;
  if (h.decoder_version != 0 && h.decoder_version <= 15 && !h.stream) {
    // RAR 1.5 data is solid by the archive flag, for all but the first member.
    h.solid_decode = info().solid && walk_.files_seen > 1;
  }
  m.volume = walk_.volume;
  m.ordinal = walk_.files_seen;
  m.body = walk_.body;
  m.parts.push_back(Part{walk_.volume, h.data_start, h.data_size});
  m.has_crc = h.has_crc;
  m.crc = h.crc;
  m.hash_type = h.hash_type;
  std::memcpy(m.hash, h.hash, sizeof m.hash);
  m.stand_volume = walk_.volume;
  m.stand_pos = h.next;
  if (h.split_after) FollowParts(&m);
  if (m.hash_type == RAR_HASH_NONE && m.has_crc) m.hash_type = RAR_HASH_CRC32;
  OverlayParts(&m);
  PassServiceBlocks(m.stand_volume, &m.stand_pos);
  walk_.has_member = true;
  NoteFirstMeeting();
  if (InDecoderChain(h) && !h.solid_decode) {
    // A new run starts: what the previous one left undecoded no longer matters,
    // and its decoder (window, model, filter buffers) is let go.
    ReleaseDecoder();
    walk_.run_known = true;
    walk_.run = PointOf(m);
    walk_.run_from_cache = false;
    pending_ = false;
  } else if (!InDecoderChain(h) && !info().solid && !catching_up_) {
    // Nothing continues a run in an archive that is not solid.
    ReleaseDecoder();
  }
  NoteView();
}

// Collects the continuation parts of a split member from the following volumes.
// The handle ends up after the last part found.
int Archive::FollowParts(Member* m) {
  Block last = m->header;
  size_t v = m->volume;
  bool stand_kept = false;
  while (last.split_after) {
    if (m->parts.size() >= kMaxVolumes) {
      m->parts_error = ERAR_BAD_DATA;
      break;
    }
    uint64_t p = 0;
    int rc = EnterVolume(v + 1, &p);
    if (rc != 0) {
      m->parts_error = rc;
      break;
    }
    ++v;
    Block b;
    bool found = false;
    for (int i = 0; i < kMaxServiceRun; ++i) {
      rc = ReadBlockAt(v, p, &b);
      if (rc != 0) break;
      // A stream's next part is the next stream block, a file's the next file block.
      if (m->header.stream ? (b.kind == BlockKind::kService && b.stream) : b.kind == BlockKind::kFile) {
        found = true;
        break;
      }
      if (b.kind == BlockKind::kEnd) break;
      p = b.next;
    }
    if (!found) {
      m->parts_error = (rc != 0 && rc != ERAR_END_ARCHIVE) ? rc : ERAR_BAD_DATA;
      // Stand at the start of this volume; the walk passes the stray part over.
      m->stand_volume = v;
      m->stand_pos = p;
      break;
    }
    // The part is joined by the split flags alone, as an extractor joins it;
    // the checksum decides, and a part that does not match is marked. A part
    // without its split-before flag reads as a member of its own too: the walk
    // stands before it, so it is also listed.
    const bool same = m->header.stream ? b.stream_name == m->header.stream_name
                                       : b.name == m->header.name;
    if (!b.split_before || !same) m->header.anomalies |= RHDD_SPLIT_MISMATCH;
    m->header.anomalies |= b.anomalies & RHDD_QUICK_OPEN;
    m->parts.push_back(Part{v, b.data_start, b.data_size});
    m->header.data_cut = m->header.data_cut || b.data_cut;
    if (!stand_kept) {
      m->stand_volume = v;
      m->stand_pos = b.split_before ? b.next : p;
      stand_kept = !b.split_before;
    }
    last = std::move(b);
  }
  if (m->parts_error == 0) {
    // The whole member's checksum is in its last part.
    m->has_crc = last.has_crc;
    m->crc = last.crc;
    m->hash_type = last.hash_type;
    std::memcpy(m->hash, last.hash, sizeof m->hash);
  }
  return m->parts_error;
}

// What a member may make the handle decode, granted once: its declared size,
// except where the header itself shows it cannot produce that much.
void Archive::NoteFirstMeeting() {
  if (walk_.member.ordinal <= credited_) return;
  credited_ = walk_.member.ordinal;
  const Block& h = walk_.member.header;
  uint64_t packed = 0;
  for (const Part& p : walk_.member.parts) packed += p.size;  // each part is below 2^63
  uint64_t credit = h.unp_size;
  // A size of 2^63 or more is read as 0: such a member delivers nothing.
  if (h.directory || (!h.unp_size_unknown && h.unp_size > static_cast<uint64_t>(INT64_MAX))) {
    credit = 0;
  } else if (h.redir_type == RAR_REDIR_HARDLINK || h.redir_type == RAR_REDIR_FILECOPY) {
    credit = h.unp_size_unknown ? 0 : h.unp_size;
  } else if (IsHeaderLink(h)) {
    credit = std::min<uint64_t>(h.unp_size, h.link_target.size());
  } else if (h.decoder_version == 0) {
    credit = h.unp_size_unknown ? packed : std::min(h.unp_size, packed);
  } else if (h.unp_size_unknown) {
    credit = 0;
  }
  meter_.Credit(credit);
  if (info().format == ArchiveFormat::kRar5 && !h.directory && !h.stream &&
      h.redir_type == RAR_REDIR_NONE) {
    sources_[h.name].push_back(Source{walk_.member.ordinal, PointOf(walk_.member),
                                      walk_.run_known && InDecoderChain(h) && h.solid_decode, walk_.run});
  }
}

bool Archive::IsHeaderLink(const Block& h) const {
  return h.redir_type != RAR_REDIR_NONE && h.data_size == 0 && info().format == ArchiveFormat::kRar5;
}

}  // namespace rarlib
