// The walk over the blocks of an archive or volume set: from where it stands
// to the next member's file header, passing service blocks, entering the next
// volumes and noticing the end or a cut.
#include <utility>

#include "rarlib/archive.h"
#include "rarlib/stream_name.h"

namespace rarlib {

int Archive::ReadHeader() {
  if (walk_.has_member) {
    // The member was left unprocessed: pass over it without decoding.
    if (info().solid) PutOff();
    Advance();
  }
  for (;;) {
    if (walk_.sticky_error != 0 && !BeginBodyView()) return walk_.sticky_error;
    Block b;
    const int rc = NextFileBlock(&b);
    // Encrypted headers need the password that could not be kept.
    if (rc == ERAR_MISSING_PASSWORD && password_lost_) return ERAR_NO_MEMORY;
    if (rc != 0) {
      if (walk_.sticky_error != 0 && BeginBodyView()) continue;
      // Where the walk ends, no member is left to use the run's decoder.
      if (walk_.sticky_error != 0) ReleaseDecoder();
      return rc;
    }
    DescribeMember(std::move(b));
    if (!ShownAlready()) return 0;
    // Listed in the cache's view already: passed over like a skipped member.
    if (info().solid) PutOff();
    Advance();
  }
}

int Archive::NextFileBlock(Block* out) {
  Block& b = *out;
  for (;;) {
    int rc = 0;
    if (walk_.peeked.valid && walk_.peeked.volume == walk_.volume && walk_.peeked.pos == walk_.pos) {
      b = std::move(walk_.peeked.block);
    } else {
      rc = ReadBlockAt(walk_.volume, walk_.pos, &b);
      if (rc == ERAR_EOPEN) return walk_.sticky_error = rc;
      if (rc == ERAR_BAD_DATA && parser_->cut_short()) NoteCut(walk_.volume, walk_.pos);
    }
    walk_.peeked.valid = false;
    if (rc == ERAR_MISSING_PASSWORD || rc == ERAR_BAD_PASSWORD) return rc;  // may be retried
    bool next_volume = false;
    if (rc == ERAR_END_ARCHIVE) {
      // A volume that ends without an end block: a next one may follow. A RAR 5
      // archive always has one, so it was cut there.
      if (!info().volume) {
        if (info().format == ArchiveFormat::kRar5) NoteCut(walk_.volume, walk_.pos);
        return walk_.sticky_error = ERAR_END_ARCHIVE;
      }
      next_volume = true;
    } else if (rc != 0) {
      return walk_.sticky_error = rc;
    } else if (b.kind == BlockKind::kEnd) {
      if (!b.not_last_volume) return walk_.sticky_error = ERAR_END_ARCHIVE;
      next_volume = true;
    }
    if (next_volume) {
      uint64_t first = 0;
      int vrc = EnterVolume(walk_.volume + 1, &first);
      if (vrc != 0) {
        // Without an end block saying more follow, a missing volume ends the set.
        if (rc == ERAR_END_ARCHIVE && vrc == ERAR_EOPEN) vrc = ERAR_END_ARCHIVE;
        return walk_.sticky_error = vrc;
      }
      ++walk_.volume;
      walk_.pos = first;
      continue;
    }
    walk_.pos = b.next;
    if (b.kind == BlockKind::kService && b.stream && !b.split_before) {
      // A stream is a member of its own, named after its owner.
      b.name = StreamMemberName(b.child && walk_.owner_known ? walk_.owner : std::u16string(), b);
      ++walk_.files_seen;
      return 0;
    }
    if (b.kind == BlockKind::kService && !b.child) walk_.owner_known = false;
    if (b.kind != BlockKind::kFile) continue;
    ++walk_.files_seen;
    if (!b.split_before) {  // members continued from a previous volume are passed over
      walk_.owner_known = true;
      walk_.owner = b.name;
      return 0;
    }
  }
}

int Archive::EnterVolume(size_t index, uint64_t* first_block) {
  InputFile* f = volumes_.Get(index);
  if (f == nullptr) return volumes_.open_error();
  uint64_t sig = 0;
  if (FindSignature(*f, &sig) != info().format) return ERAR_BAD_DATA;
  const bool encrypted = facts_frozen_ ? facts_.encrypted_headers : info().encrypted_headers;
  const uint32_t flags = info().open_flags;
  int rc = parser_->OpenVolume(*f, sig, first_block);
  // Archive-level facts come from the first volume; every volume must agree on
  // header encryption, and each brings its own encryption header.
  bool mismatch = info().encrypted_headers != encrypted;
  if (rc == 0 && !mismatch) {
    if (volume_crypt_.size() <= index) volume_crypt_.resize(index + 1);
    volume_crypt_[index] = info().header_crypt;
    rc = LoadQuickOpen(index, 0);
  }
  if (facts_frozen_) {
    ApplyFacts(index);
  } else {
    parser_->info().open_flags = flags;
  }
  if (rc != 0) return rc;
  return mismatch ? ERAR_BAD_DATA : 0;
}

void Archive::PassServiceBlocks(size_t volume, uint64_t* pos) {
  walk_.peeked.valid = false;
  for (int i = 0; i < kMaxServiceRun; ++i) {
    Block b;
    if (ReadBlockAt(volume, *pos, &b) != 0) return;
    // Stops at the next member: a file header, or a stream block.
    const bool member = b.kind != BlockKind::kService ? b.kind != BlockKind::kOther
                                                       : b.stream && !b.split_before;
    if (b.kind == BlockKind::kService && !b.child) walk_.owner_known = false;
    if (member) {
      walk_.peeked.block = std::move(b);
      walk_.peeked.valid = true;
      walk_.peeked.volume = volume;
      walk_.peeked.pos = *pos;
      return;
    }
    *pos = b.next;
  }
}

void Archive::Advance() {
  walk_.volume = walk_.member.stand_volume;
  walk_.pos = walk_.member.stand_pos;
  walk_.has_member = false;
}

void Archive::Positions(int64_t* current, int64_t* next) const {
  if (walk_.has_member) {
    *current = VolumePosition(walk_.member.volume, walk_.member.header.start);
    *next = VolumePosition(walk_.member.stand_volume, walk_.member.stand_pos);
  } else {
    *current = *next = VolumePosition(walk_.volume, walk_.pos);
  }
}

}  // namespace rarlib
