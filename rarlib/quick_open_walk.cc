// The two views of a RAR 5 archive with a quick-open cache. An extractor reads
// every header and data byte that a cache record holds from the record, so the
// user gets what the cache says. The walk reads the archive that way first;
// when any read through a cache differed from the archive's own bytes, it then
// walks the body from its first block and lists each member the first view did
// not show the same (same place, same name, nothing from the cache), marked
// RHDD_BODY_VIEW. Where the cache agrees with the body, there is one view only.
#include <cstring>
#include <vector>

#include "rarlib/archive.h"

namespace rarlib {

int Archive::LoadQuickOpen(size_t volume, uint64_t from) {
  auto& q = quick_open_;
  const uint64_t at = info().quick_open_at;
  // Encrypted caches are not read: the headers they stand for are encrypted too.
  if (at == 0 || info().format != ArchiveFormat::kRar5 || info().encrypted_headers || q.loading ||
      q.tried.count({volume, from}) != 0) {
    return 0;
  }
  // Marked tried once done: a load that failed (a read, memory) is tried again
  // by the next read of that main header.
  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    ~Loading() { flag = false; }
  } loading(q.loading);
  std::unique_ptr<QuickOpenCache> cache;
  if (q.read >= QuickOpenCache::kMaxBytes) {
    q.damaged = true;
  } else {
    Block b;
    const int rc = ReadBlockAt(volume, at, &b);
    if (rc == ERAR_EREAD || rc == ERAR_NO_MEMORY || rc == ERAR_RESOURCES) return rc;
    if (rc == 0 && b.kind == BlockKind::kService && b.name == u"QO" && !b.encrypted &&
        !b.unp_size_unknown && b.unp_size != 0) {
      InputFile* f = volumes_.Get(volume);
      if (f == nullptr) return volumes_.open_error();
      cache = std::make_unique<QuickOpenCache>();
      const int lrc =
          cache->Load(*f, b.start, b.data_start, b.unp_size, QuickOpenCache::kMaxBytes - q.read);
      if (lrc != 0) return lrc;
      q.read += cache->held();
      q.cost += cache->cost();
      if (cache->damaged()) q.damaged = true;
    }
  }
  q.tried.insert({volume, from});
  if (cache) {
    // An empty cache replaces the one before it all the same: it serves nothing.
    q.caches[{volume, from}] = std::move(cache);
    q.any = true;
  }
  return 0;
}

const QuickOpenCache* Archive::CacheOf(size_t volume, uint64_t pos) const {
  if (walk_.body || quick_open_.caches.empty()) return nullptr;
  auto it = quick_open_.caches.upper_bound({volume, pos});
  if (it == quick_open_.caches.begin()) return nullptr;
  --it;
  return it->first.first == volume ? it->second.get() : nullptr;
}

void Archive::OverlayParts(Member* m) {
  std::vector<uint8_t> there;
  for (Part& p : m->parts) {
    const QuickOpenCache* cache = CacheOf(p.volume, p.offset);
    if (cache == nullptr || p.size == 0 || p.size > QuickOpenCache::kMaxHeader) continue;
    const size_t n = static_cast<size_t>(p.size);
    bool same = false;
    p.cached = cache->Serve(p.offset, n, &same);
    if (p.cached == nullptr || same) continue;
    InputFile* f = volumes_.Get(p.volume);
    there.resize(n);
    if (f == nullptr || f->ReadAt(p.offset, there.data(), n) != static_cast<int64_t>(n) ||
        std::memcmp(there.data(), p.cached, n) != 0) {
      m->header.anomalies |= RHDD_QUICK_OPEN;
      quick_open_.differs = true;
    }
  }
}

void Archive::NoteView() {
  Member& m = walk_.member;
  m.body = walk_.body;
  if (walk_.body) {
    m.header.anomalies |= RHDD_BODY_VIEW;
    return;
  }
  if (!quick_open_.any) return;
  const bool from_cache = (m.header.anomalies & RHDD_QUICK_OPEN) != 0;
  if (from_cache) walk_.run_from_cache = true;
  // A solid member decodes on from what its run decoded before it, which a
  // member from the cache may have changed.
  const bool run_differs =
      InDecoderChain(m.header) && m.header.solid_decode && walk_.run_from_cache;
  if (!from_cache && !run_differs) {
    quick_open_.shown[VolumePosition(m.volume, m.header.start)] = m.header.name;
  }
}

bool Archive::ShownAlready() const {
  if (!walk_.body || catching_up_ || replaying_) return false;
  const Member& m = walk_.member;
  const auto it = quick_open_.shown.find(VolumePosition(m.volume, m.header.start));
  return it != quick_open_.shown.end() && it->second == m.header.name;
}

bool Archive::BeginBodyView() {
  if (walk_.body || !quick_open_.differs || catching_up_ || replaying_) return false;
  WalkState body;
  body.volume = 0;
  body.pos = first_block_;
  body.body = true;
  // Member numbers go on, so each member of the second view is granted its
  // own declared size once.
  body.files_seen = walk_.files_seen;
  walk_ = std::move(body);
  ReleaseDecoder();
  pending_ = false;
  return true;
}

}  // namespace rarlib
