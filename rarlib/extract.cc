// Extraction: skipping, testing or extracting the member the walk stands on.
// Chooses where the data goes (a file, the callback, nothing), reads it from
// its parts through the member's cipher, decodes it in its solid run (catching
// the run up on members passed over), delivers a link's text or the data of
// the member a hard link or file copy refers to, and checks the result.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "rarlib/archive.h"
#include "rarlib/fuzzing.h"
#include "rarlib/legacy/checksum14.h"
#include "rarlib/legacy/legacy_cipher.h"
#include "rarlib/text.h"

namespace rarlib {
namespace {

// Stored data moves in 256 KiB steps, small enough to stay in cache between
// the checksum and the copy that follows.
constexpr size_t kCopyChunk = size_t{256} << 10;

int MapDecodeStatus(DecodeStatus st) {
  switch (st) {
    case DecodeStatus::kOk:
      return 0;
    case DecodeStatus::kNoMemory:
      return ERAR_NO_MEMORY;
    case DecodeStatus::kUnsupported:
      return ERAR_UNKNOWN_FORMAT;
    case DecodeStatus::kReadError:
      return ERAR_EREAD;
    case DecodeStatus::kWriteError:
      return ERAR_EWRITE;
    case DecodeStatus::kBadData:
    default:
      return ERAR_BAD_DATA;
  }
}

// Joins `dir` and a member name, refusing names that would leave `dir`.
bool JoinSafe(const std::string& dir, const std::u16string& name, std::string* out) {
  std::string utf8;
  if (!Utf16ToUtf8(name.data(), name.size(), &utf8)) return false;
  std::string joined = dir;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  size_t start = 0;
  bool any = false;
  while (start <= utf8.size()) {
    size_t end = utf8.find('/', start);
    if (end == std::string::npos) end = utf8.size();
    std::string part = utf8.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return false;
  *out = joined;
  return true;
}

bool ToUtf8Path(const char16_t* s, std::string* out) {
  size_t n = 0;
  while (s[n] != 0) {
    if (++n > 65536) return false;
  }
  return Utf16PathToUtf8(s, n, out) && !out->empty();
}

}  // namespace

void Archive::PutOff() {
  const Block& h = walk_.member.header;
  if (mode_ != RAR_OM_EXTRACT || !InDecoderChain(h) || pending_) return;
  pending_ = true;
  pending_at_ = PointOf(walk_.member);
}

void Archive::ReleaseDecoder() {
  if (!decoder_) return;
  decoder_.reset();
  state_moved_ = true;
  // Should a later member continue the run after all, it is decoded again
  // from the run's first member.
  if (walk_.run_known) {
    pending_ = true;
    pending_at_ = walk_.run;
  }
}

int Archive::ProcessFile(int operation, const char16_t* dest_path, const char16_t* dest_name) {
  if (!walk_.has_member) return walk_.sticky_error != 0 ? walk_.sticky_error : ERAR_UNKNOWN;
  if (operation != RAR_SKIP && operation != RAR_TEST && operation != RAR_EXTRACT) {
    return ERAR_UNKNOWN;
  }
  if (mode_ == RAR_OM_LIST) {
    // List mode never decodes: skipping only moves on.
    if (operation != RAR_SKIP) return ERAR_UNKNOWN;
    Advance();
    return 0;
  }
  if (operation == RAR_SKIP) {
    // Nothing is decoded now; a later member of the run catches up.
    if (info().solid) PutOff();
    Advance();
    return 0;
  }
  state_moved_ = false;
  output_ = RARMemberOutput{};
  int rc = 0;
  const Block& h = walk_.member.header;
  if (operation == RAR_TEST) {
    NullSink none;
    rc = Unpack(&none, ERAR_EWRITE);
  } else if (h.directory) {
    rc = 0;  // a directory member creates nothing
  } else if (dest_name != nullptr || dest_path != nullptr) {
    std::string path;
    bool ok;
    if (dest_name != nullptr) {
      ok = ToUtf8Path(dest_name, &path);
    } else {
      std::string dir;
      ok = ToUtf8Path(dest_path, &dir) && JoinSafe(dir, h.name, &path);
    }
    MemberCipher cipher;
    rc = ok ? Preflight(&cipher) : ERAR_ECREATE;
    if (rc == 0) {
      // A destination that cannot be created or written fails this member only:
      // one that cannot be created leaves the member undecoded (a later member
      // of its solid run decodes it first); after a write failure decoding goes
      // on into nothing, so the members after it keep their decoder state.
      const bool keep_run = InDecoderChain(h);
      OutputFile file;
      if (!file.Create(path, &volumes_)) {
        rc = ERAR_ECREATE;
      } else {
        FileSink sink(&file, keep_run);
        rc = Unpack(&sink, ERAR_EWRITE);
        if (!file.Close() && rc == 0) rc = ERAR_EWRITE;
        if (sink.failed() && rc == 0) rc = ERAR_EWRITE;
      }
    }
    // Not decoded at all: the run catches up on it when a later member needs it.
    if (rc != 0 && !state_moved_) PutOff();
  } else {
    CallbackSink sink(callback_, user_, room_);
    rc = Unpack(&sink, ERAR_UNKNOWN);  // a refused write: the callback asked to stop
  }
  if (rc != 0 && !password_.empty()) {
    // Stay on the member so it can be tried again, perhaps with another
    // password. When the decoder ran, the run is decoded again up to it first.
    if (state_moved_ && h.solid_decode && InDecoderChain(h)) {
      if (walk_.run_known) {
        pending_ = true;
        pending_at_ = walk_.run;
      } else if (solid_broken_code_ == 0) {
        solid_broken_code_ = ERAR_BAD_DATA;
      }
    }
    return rc;
  }
  Advance();
  return rc;
}

// Failures known before any data is read, so no destination is created for
// them: a missing volume, a missing password, a RAR 5 password that its check
// value refuses.
int Archive::Preflight(MemberCipher* cipher) {
  const Block& h = walk_.member.header;
  if (walk_.member.parts_error != 0) return walk_.member.parts_error;
  if (!h.encrypted) return 0;
  const int missing = password_lost_ ? ERAR_NO_MEMORY : ERAR_MISSING_PASSWORD;
  if (LegacyCipherOf(h) != LegacyCipher::kNone) return password_.empty() ? missing : 0;
  const int rc = PrepareMemberCipher(info().format == ArchiveFormat::kRar5, h.crypt, &keys_, cipher);
  return rc == ERAR_MISSING_PASSWORD ? missing : rc;
}

// The legacy cipher of an encrypted RAR 1.4 or RAR 1.5-2.x member; kNone otherwise.
LegacyCipher Archive::LegacyCipherOf(const Block& h) const {
  if (!h.encrypted || info().format == ArchiveFormat::kRar5) return LegacyCipher::kNone;
  return SelectLegacyCipher(info().format == ArchiveFormat::kRar14, h.unp_ver);
}

int Archive::Unpack(ByteSink* target, int refused_write) {
  const Block& h = walk_.member.header;
  if (h.directory) return 0;
  if (IsHeaderLink(h)) return UnpackLink(target, refused_write);
  MemberCipher cipher;
  int rc = Preflight(&cipher);
  if (rc != 0) {
    PutOff();
    return rc;
  }
  if (h.solid_decode && InDecoderChain(h) && pending_ && !catching_up_) {
    const WalkPoint from = pending_at_;
    rc = CatchUp(from);
    output_ = RARMemberOutput{};  // the members caught up on are not this one
    if (rc != 0) return rc;
  }
  // What the header declares: a size of 2^63 or more counts as 0 (the member
  // delivers at most a filter's output and fails its checksum).
  const bool huge = !h.unp_size_unknown && h.unp_size > static_cast<uint64_t>(INT64_MAX);
  const uint64_t declared = h.unp_size_unknown ? kUnknownSize : huge ? 0 : h.unp_size;
  uint64_t packed_size = 0;
  for (const Part& p : walk_.member.parts) packed_size += p.size;  // each part is below 2^63
  // Stored data gives at most its packed bytes.
  uint64_t expected = declared;
  if (h.decoder_version == 0) expected = std::min(expected, packed_size);
  // The most a member of known size can produce is charged before decoding
  // starts, so a try that fails early costs what it could have cost.
  const uint64_t prepaid = h.unp_size_unknown ? 0 : expected;
  if (!meter_.Charge(prepaid)) {
    if (InDecoderChain(h)) PutOff();
    return ERAR_UNKNOWN_FORMAT;
  }
  PartSource src(&volumes_, &walk_.member.parts);
  ByteSource* packed = &src;
  std::unique_ptr<LegacyDecryptSource> legacy;
  if (LegacyCipherOf(h) != LegacyCipher::kNone) {
    legacy = std::make_unique<LegacyDecryptSource>(&src, LegacyCipherOf(h), password_);
    packed = legacy.get();
  }
  std::unique_ptr<AesDecryptSource> aes;
  if (cipher.key_len != 0) {
    aes = std::make_unique<AesDecryptSource>(&src, cipher.key, cipher.key_len, cipher.iv);
    packed = aes.get();
    if (!aes->ready()) {
      // The cipher's context could not be had: nothing was read or decoded.
      if (InDecoderChain(h)) PutOff();
      return ERAR_NO_MEMORY;
    }
  }
  Crc32Check crc(walk_.member.crc);
  Checksum14Check sum14(walk_.member.crc);
  DataCheck* check = !walk_.member.has_crc ? nullptr : h.sum16 ? static_cast<DataCheck*>(&sum14) : &crc;
  // RAR 5: a BLAKE2sp digest wins over the CRC32; either may be in MAC form.
  const bool blake = walk_.member.hash_type == RAR_HASH_BLAKE2;
  MemberCheck rar5_check(walk_.member.crc, blake ? walk_.member.hash : nullptr,
                         cipher.mac ? cipher.hash_key : nullptr);
  if (info().format == ArchiveFormat::kRar5 && (walk_.member.has_crc || blake)) check = &rar5_check;
  // The decoders bound the output themselves (the declared size, and a filter
  // straddling it); the meter charges what goes beyond the prepaid size.
  CheckedSink sink(target, check, UINT64_MAX, &meter_, prepaid);
  const bool after_failure = h.solid_decode && InDecoderChain(h) && run_failed_;
  rc = h.decoder_version == 0 ? UnpackStored(packed, declared, &sink)
                              : UnpackCompressed(packed, declared, &sink);
  NoteOutput(declared, packed_size, sink.written(), cipher.key_len != 0, after_failure);
  if (sink.over_bound()) return ERAR_UNKNOWN_FORMAT;
  if (rc == ERAR_EREAD && src.error() != 0) rc = src.error();
  if (rc == ERAR_EWRITE) rc = sink.overflowed() ? ERAR_BAD_DATA : refused_write;
  if (rc != 0) return rc;
  if (check != nullptr && !check->Matches() && fuzzing::ChecksumCounts(h.encrypted)) {
    return check->Unchecked() ? ERAR_NO_MEMORY : ERAR_BAD_DATA;
  }
  return 0;
}

// Link text is data like any other: counted, and never more than declared. The
// header's checksum of a link does not describe its text, so none is applied.
int Archive::UnpackLink(ByteSink* target, int refused_write) {
  const Block& h = walk_.member.header;
  if (h.redir_type == RAR_REDIR_HARDLINK || h.redir_type == RAR_REDIR_FILECOPY) {
    return UnpackReference(target, refused_write);
  }
  const uint64_t declared = h.unp_size_unknown ? 0 : h.unp_size;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(declared, h.link_target.size()));
  if (!meter_.Charge(n)) return ERAR_UNKNOWN_FORMAT;
  CheckedSink sink(target, nullptr, declared);
  if (n == 0 || sink.Write(reinterpret_cast<const uint8_t*>(h.link_target.data()), n)) return 0;
  return refused_write;
}

// A hard link or file copy delivers the data of the last member of that name
// before it, read again (a solid one by decoding its run up to it, within the
// work bound). The current run is decoded again for whatever follows.
int Archive::UnpackReference(ByteSink* target, int refused_write) {
  std::u16string name = Utf8ToUtf16(reinterpret_cast<const uint8_t*>(walk_.member.header.link_target.data()),
                                    walk_.member.header.link_target.size());
  std::replace(name.begin(), name.end(), u'\\', u'/');
  const Source* source = nullptr;
  auto it = sources_.find(name);
  if (it != sources_.end()) {
    for (const Source& s : it->second) {
      if (s.ordinal < walk_.member.ordinal) source = &s;
    }
  }
  if (source == nullptr) return ERAR_EREFERENCE;
  const Source ref = *source;
  const bool had_pending = pending_;
  const WalkPoint pending_at = pending_at_;
  const int broken = solid_broken_code_;
  const WalkState saved = walk_;
  walk_ = WalkState::At(ref.at);
  replaying_ = true;
  int rc = ReadHeader();
  replaying_ = false;
  if (rc == 0 && (walk_.member.ordinal != ref.ordinal || walk_.member.header.name != name)) {
    rc = ERAR_EREFERENCE;  // the headers read differently now (another password)
  }
  if (rc == 0) {
    pending_ = ref.run_known;
    pending_at_ = ref.run;
    rc = Unpack(target, refused_write);
  } else if (rc != ERAR_EREFERENCE) {
    rc = ERAR_EREFERENCE;
  }
  walk_ = saved;
  if (!state_moved_) {
    pending_ = had_pending;
    pending_at_ = pending_at;
    solid_broken_code_ = broken;
  } else if (broken != 0 || !walk_.run_known) {
    solid_broken_code_ = broken != 0 ? broken : ERAR_BAD_DATA;
    pending_ = false;
  } else {
    pending_ = true;
    pending_at_ = walk_.run;
  }
  return rc;
}

// Stored data ends at its last packed byte or at the declared size, whichever
// comes first; its checksum then judges it.
int Archive::UnpackStored(ByteSource* src, uint64_t declared, CheckedSink* sink) {
  uint64_t remaining = declared;
  // As large as the member, at most kCopyChunk, for this member only; never
  // cleared, since only bytes read into it are passed on.
  const size_t size = remaining < kCopyChunk ? static_cast<size_t>(remaining) : kCopyChunk;
  std::unique_ptr<uint8_t[]> buffer;
  if (size > 0) {
    buffer.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer) return ERAR_NO_MEMORY;
  }
  while (remaining > 0) {
    size_t want = remaining < size ? static_cast<size_t>(remaining) : size;
    // Straight into the destination where it offers room, else through the buffer.
    uint8_t* room = sink->Room(want);
    uint8_t* into = room != nullptr ? room : buffer.get();
    int64_t got = src->Read(into, want);
    if (got < 0) return ERAR_EREAD;
    if (got == 0) break;
    if (!sink->Write(into, static_cast<size_t>(got))) return ERAR_EWRITE;
    remaining -= static_cast<uint64_t>(got);
  }
  return 0;
}

void Archive::NoteOutput(uint64_t declared, uint64_t packed, uint64_t written, bool aes,
                         bool after_failure) {
  const Block& h = walk_.member.header;
  const bool stored = h.decoder_version == 0;
  const bool known = declared != kUnknownSize;
  output_.Declared = known ? declared : 0;
  output_.Delivered = written;
  unsigned flags = 0;
  if (!known) flags |= RAR_OUT_UNKNOWN_SIZE;
  if (known && written > declared) flags |= RAR_OUT_LONGER;
  if (known && written < declared) flags |= RAR_OUT_SHORTER;
  // Encrypted stored data is padded to whole blocks: up to 15 bytes are no excess.
  if (known && stored && packed > declared && packed - declared >= (aes ? 16u : 1u)) {
    flags |= RAR_OUT_CLIPPED;
  }
  if (aes && packed % 16 != 0) flags |= RAR_OUT_RAW_TAIL;
  if (after_failure) flags |= RAR_OUT_AFTER_FAILURE;
  output_.Flags = flags;
}

// A member that fails to decode does not end its solid run: the members after
// it decode on from the state it left (the decoders keep it), and each is judged
// by its own checksum. A run ends only where it cannot go on at all: a decoder
// that could not be made, a member of another version or a larger dictionary,
// the work bound reached.
int Archive::UnpackCompressed(ByteSource* src, uint64_t declared, CheckedSink* sink) {
  const Block& h = walk_.member.header;
  if (!InDecoderChain(h)) return UnpackApart(src, declared, sink);
  DecoderParams params;
  params.version = h.decoder_version;
  params.dict_size = h.dict_size;
  // A first member flagged solid has no run to continue: it starts afresh.
  const bool solid = h.solid_decode && decoder_ != nullptr;
  if (solid) {
    if (solid_broken_code_ != 0) return solid_broken_code_;
    if (decoder_params_.version != params.version ||
        decoder_params_.dict_size < params.dict_size) {
      solid_broken_code_ = ERAR_BAD_DATA;
      return ERAR_BAD_DATA;
    }
  } else if (h.solid_decode && solid_broken_code_ != 0) {
    return solid_broken_code_;
  } else if (!decoder_ || decoder_params_.version != params.version ||
             decoder_params_.dict_size < params.dict_size) {
    decoder_.reset();
    DecodeStatus st = CreateDecoder(params, &decoder_);
    if (st != DecodeStatus::kOk || !decoder_) {
      decoder_.reset();
      int rc = st == DecodeStatus::kOk ? ERAR_UNKNOWN_FORMAT : MapDecodeStatus(st);
      solid_broken_code_ = rc;
      return rc;
    }
    decoder_params_ = params;
  }
  if (!solid) {
    solid_broken_code_ = 0;
    run_failed_ = false;
  }
  state_moved_ = true;
  DecodeStatus st = decoder_->Decode(*src, declared, solid, *sink);
  int rc = sink->over_bound() ? ERAR_UNKNOWN_FORMAT : MapDecodeStatus(st);
  if (rc != 0) {
    run_failed_ = true;
    // Past the work bound the run stops where the meter stopped it.
    if (rc == ERAR_UNKNOWN_FORMAT || rc == ERAR_NO_MEMORY) solid_broken_code_ = rc;
  }
  return rc;
}

int Archive::UnpackApart(ByteSource* src, uint64_t declared, CheckedSink* sink) {
  const Block& h = walk_.member.header;
  DecoderParams params;
  params.version = h.decoder_version;
  params.dict_size = h.dict_size;
  std::unique_ptr<Decoder> decoder;
  DecodeStatus st = CreateDecoder(params, &decoder);
  if (st != DecodeStatus::kOk || !decoder) {
    return st == DecodeStatus::kOk ? ERAR_UNKNOWN_FORMAT : MapDecodeStatus(st);
  }
  st = decoder->Decode(*src, declared, false, *sink);
  return sink->over_bound() ? ERAR_UNKNOWN_FORMAT : MapDecodeStatus(st);
}

// Walks from `from` (a member of the current run, or its first member) to the
// current member, decoding each member of the run into nothing, then stands on
// the current member again. Returns 0 or why the state could not be built; the
// run is then broken.
int Archive::CatchUp(const WalkPoint& from) {
  pending_ = false;
  const WalkState saved = walk_;
  const size_t target_volume = saved.member.volume;
  const uint64_t target_start = saved.member.header.start;
  walk_ = WalkState::At(from);
  catching_up_ = true;
  int rc = ERAR_BAD_DATA;
  for (uint64_t guard = 0; guard < saved.files_seen + 1; ++guard) {
    int hr = ReadHeader();
    if (hr != 0) {
      rc = hr;
      break;
    }
    walk_.has_member = false;
    if (walk_.member.volume == target_volume && walk_.member.header.start == target_start) {
      rc = 0;
      break;
    }
    if (!InDecoderChain(walk_.member.header)) continue;
    NullSink none;
    state_moved_ = false;
    hr = Unpack(&none, ERAR_EWRITE);
    // A member decoded only to feed the run is not judged by its checksum: what
    // matters is that the decoder went through it.
    const bool fed = state_moved_ && solid_broken_code_ == 0;
    state_moved_ = true;
    if (hr != 0 && !fed) {
      rc = hr;
      break;
    }
  }
  catching_up_ = false;
  walk_ = saved;
  pending_ = false;
  if (rc != 0 && solid_broken_code_ == 0) solid_broken_code_ = ERAR_BAD_DATA;
  return rc;
}

}  // namespace rarlib
