// The archive handle: the open (signature search, archive facts, the blocks
// before the first member), the reading of blocks under the first volume's
// facts, the password, what the handle reports of its work and findings.
#include "rarlib/archive.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace rarlib {
namespace {

constexpr uint64_t kMaxComment = 256 * 1024;
constexpr int kMaxPrescanBlocks = 4096;

}  // namespace

Archive::~Archive() { Close(); }

int Archive::Open(const std::string& path, unsigned mode, RAROpenArchiveDataEx* data) {
  VolumeSource source;
  source.single_volume = (data->OpenFlags & RAR_OPEN_SINGLE_VOLUME) != 0 || path.empty();
  if (data->OpenFlags & RAR_OPEN_HANDLE) source.handle = static_cast<intptr_t>(data->ArcHandle);
  if (volumes_.Open(path, source) != 0) return volumes_.open_error();
  return Start(mode, data);
}

int Archive::Reopen(Archive* from, unsigned mode, RAROpenArchiveDataEx* data) {
  volumes_ = std::move(from->volumes_);
  from->volumes_ = VolumeSet();
  // The same open archive to the host: its password, keys and work bound go on.
  keys_.TakeFrom(&from->keys_);
  password_.swap(from->password_);
  password_lost_ = from->password_lost_;
  meter_ = from->meter_;
  credited_ = from->credited_;
  sources_.swap(from->sources_);
  // The same files: their quick-open caches read the same.
  quick_open_ = std::move(from->quick_open_);
  if (volumes_.known() == 0) return ERAR_EOPEN;
  return Start(mode, data);
}

int Archive::Start(unsigned mode, RAROpenArchiveDataEx* data) {
  mode_ = mode;
  InputFile* f = volumes_.Get(0);
  if (f == nullptr) return ERAR_EOPEN;
  int rc = OpenFirstArchive(*f);
  if (rc != 0) return rc;
  const bool main_pending = info().format == ArchiveFormat::kRar5 && info().encrypted_headers;
  volumes_.set_new_numbering(info().new_numbering);
  volume_crypt_.assign(1, info().header_crypt);
  // An encrypted RAR 5 main header is read with the first block of the walk.
  if (!main_pending) FreezeFacts();
  walk_.volume = 0;
  first_block_ = walk_.pos;
  rc = LoadQuickOpen(0, 0);
  if (rc != 0) return rc;
  PrescanOpen(data);
  return 0;
}

// The archive is at the first signature whose archive opens: the signatures
// before it are decoys. The first signature is tried on the whole file; each
// later one through a view that ends kSearchTryBytes after it, and the search
// stops once the tries have cost kSearchBudget (bytes read, kSearchTryCost at
// least per try). Fails with the first signature's code when none opens.
int Archive::OpenFirstArchive(InputFile& file) {
  SignatureScanner signatures(file);
  int first_rc = ERAR_BAD_ARCHIVE;
  unsigned tried = 0;
  uint64_t cost = 0;
  uint64_t sig = 0;
  for (ArchiveFormat fmt; (fmt = signatures.Next(&sig)) != ArchiveFormat::kNone; ++tried) {
    int rc;
    if (tried == 0) {
      rc = OpenAt(file, fmt, sig);
    } else {
      BoundedView view(file, sig + kSearchTryBytes);
      rc = OpenAt(view, fmt, sig);
      cost += view.bytes_read() + kSearchTryCost;
    }
    if (rc == 0) {
      notes_.decoys = tried;
      notes_.start = sig;
      if (tried > 0) notes_.flags |= RAR_NOTE_DECOY;
      return 0;
    }
    parser_.reset();
    if (tried == 0) first_rc = rc;
    // A failing read or allocation is no decoy: it ends the search.
    if (rc == ERAR_EREAD || rc == ERAR_NO_MEMORY || cost >= kSearchBudget) break;
  }
  return first_rc;
}

// Opens the archive whose signature of format `fmt` is at `sig`.
int Archive::OpenAt(RandomAccess& file, ArchiveFormat fmt, uint64_t sig) {
  parser_ = MakeParser(fmt);
  if (!parser_) return ERAR_UNKNOWN_FORMAT;  // a newer format, or one without a parser yet
  parser_->info().format = fmt;
  parser_->info().sfx_size = sig;
  header_crypto_ = std::make_unique<HeaderCrypto>(fmt == ArchiveFormat::kRar5, &parser_->info(), &keys_);
  if (keys_.has_password()) parser_->set_decryptor(header_crypto_.get());  // a reopen
  int rc = parser_->OpenVolume(file, sig, &walk_.pos);
  if (rc != 0) return rc;
  const bool main_pending = fmt == ArchiveFormat::kRar5 && info().encrypted_headers;
  if (main_pending) {
    rc = CheckRar5HeaderCrypt(info());  // refuse what no password could open
    if (rc != 0) return rc;
  }
  return 0;
}

void Archive::FreezeFacts() {
  facts_ = info();
  facts_frozen_ = true;
}

void Archive::ApplyFacts(size_t volume) {
  ArchiveInfo& a = parser_->info();
  a.format = facts_.format;
  a.sfx_size = facts_.sfx_size;
  a.open_flags = facts_.open_flags;
  a.encrypted_headers = facts_.encrypted_headers;
  a.solid = facts_.solid;
  a.volume = facts_.volume;
  a.new_numbering = facts_.new_numbering;
  if (volume < volume_crypt_.size()) a.header_crypt = volume_crypt_[volume];
}

int Archive::ReadBlockAt(size_t volume, uint64_t pos, Block* out) {
  if (facts_frozen_) ApplyFacts(volume);
  InputFile* f = volumes_.Get(volume);
  if (f == nullptr) return volumes_.open_error();
  int rc;
  if (const QuickOpenCache* cache = CacheOf(volume, pos)) {
    // Read as an extractor reads it: through the cache, header reads split as
    // it splits them.
    CachedView view(*f, *cache);
    parser_->set_split_reads(true);
    rc = parser_->ReadBlock(view, pos, out);
    parser_->set_split_reads(false);
    if (view.differed()) {
      quick_open_.differs = true;
      if (rc == 0) out->anomalies |= RHDD_QUICK_OPEN;
    }
  } else {
    rc = parser_->ReadBlock(*f, pos, out);
  }
  // A later main header's cache serves the reads after it, as an extractor
  // loads one at every main header it reads.
  if (rc == 0 && out->kind == BlockKind::kMain && !walk_.body) {
    rc = LoadQuickOpen(volume, pos + 1);
  }
  if (facts_frozen_) {
    ApplyFacts(volume);
  } else if (rc == 0 && volume == 0) {
    FreezeFacts();  // the first block read after an encrypted RAR 5 open: its main header
  }
  return rc;
}

void Archive::Work(RARWork* out) const {
  out->DecodedBytes = meter_.decoded();
  out->DecodeLimit = meter_.limit();
  out->Derivations = keys_.derivations();
  out->KdfRounds = keys_.spent();
  out->KdfBudget = keys_.budget();
  out->CacheBytes = quick_open_.cost;
}

void Archive::Notes(RARArchiveNotes* out) const {
  std::memset(out, 0, sizeof *out);
  out->Flags = notes_.flags | (parser_ ? info().notes : 0);
  if (quick_open_.differs) out->Flags |= RAR_NOTE_QUICK_OPEN;
  if (quick_open_.damaged) out->Flags |= RAR_NOTE_QUICK_OPEN_DAMAGED;
  out->Decoys = notes_.decoys;
  out->ArchiveStart = static_cast<int64_t>(notes_.start);
  out->CutAt = notes_.cut_at;
}

void Archive::NoteCut(size_t volume, uint64_t pos) {
  if (notes_.flags & RAR_NOTE_CUT_SHORT) return;
  notes_.flags |= RAR_NOTE_CUT_SHORT;
  notes_.cut_at = VolumePosition(volume, pos);
}

// Looks at the blocks before the first member: an archive comment, and whether
// this is the first volume (a volume whose first member does not continue an
// earlier one).
void Archive::PrescanOpen(RAROpenArchiveDataEx* data) {
  uint32_t flags = info().open_flags;
  uint64_t p = walk_.pos;
  for (int i = 0; i < kMaxPrescanBlocks; ++i) {
    Block b;
    if (ReadBlockAt(0, p, &b) != 0) break;
    if (b.kind == BlockKind::kService && b.name == u"CMT" && !b.child) {
      flags |= ROADF_COMMENT;
      if (data->CmtBuf != nullptr && data->CmtBufSize > 0 && data->CmtState == 0) {
        if (b.method != 0x30 || b.encrypted || b.unp_size > kMaxComment) {
          data->CmtState = ERAR_UNKNOWN_FORMAT;
        } else {
          uint64_t n = std::min(b.unp_size, b.data_size);
          std::vector<uint8_t> text(static_cast<size_t>(n));
          InputFile* f = volumes_.Get(0);
          if (f != nullptr && ReadExact(*f, b.data_start, text.data(), text.size()) == 0) {
            size_t room = data->CmtBufSize - 1;
            size_t copy = std::min(room, text.size());
            std::memcpy(data->CmtBuf, text.data(), copy);
            data->CmtBuf[copy] = 0;
            data->CmtSize = static_cast<unsigned>(copy + 1);
            data->CmtState = copy < text.size() ? ERAR_SMALL_BUF : 1;
          }
        }
      }
    }
    if (b.kind == BlockKind::kFile) {
      if (info().volume) {
        if (b.split_before) {
          flags &= ~ROADF_FIRSTVOLUME;
        } else {
          flags |= ROADF_FIRSTVOLUME;
        }
      }
      break;
    }
    if (b.kind == BlockKind::kEnd) break;
    p = b.next;
  }
  data->Flags = flags;
}

void Archive::SetPassword(const char* utf8) {
  // The old password goes first: memory that runs out on the way leaves none,
  // never the one before (nor half of each).
  if (!password_.empty()) OPENSSL_cleanse(&password_[0], password_.size());
  password_.clear();
  keys_.SetPassword(password_);
  password_lost_ = false;
  try {
    password_.assign(utf8 != nullptr ? utf8 : "");
    keys_.SetPassword(password_);
  } catch (const std::bad_alloc&) {
    if (!password_.empty()) OPENSSL_cleanse(&password_[0], password_.size());
    password_.clear();
    keys_.SetPassword(password_);
    password_lost_ = true;
  }
  walk_.peeked.valid = false;  // headers may read differently with another key
  // Encrypted headers are read once there is a password; without one they
  // answer ERAR_MISSING_PASSWORD.
  if (parser_) parser_->set_decryptor(keys_.has_password() ? header_crypto_.get() : nullptr);
}

int Archive::Close() {
  decoder_.reset();
  walk_.has_member = false;
  keys_.Clear();
  if (!password_.empty()) OPENSSL_cleanse(&password_[0], password_.size());
  password_.clear();
  sources_.clear();
  return volumes_.Close() ? 0 : ERAR_ECLOSE;
}

}  // namespace rarlib
