#include "tools/archost/commands.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/archost/delivery.h"
#include "tools/archost/host_buffer.h"
#include "tools/archost/member_name.h"
#include "tools/archost/reasons.h"
#include "tools/archost/report.h"
#include "tools/archost/safe_path.h"
#include "tools/archost/text.h"

namespace archost {

namespace {

// At most `limit` characters of an escaped name, cut between characters.
std::string cutText(const std::string& text, size_t limit) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < limit; ++n) {
    char32_t cp;
    const size_t len = utf8SequenceAt(text, i, &cp);
    i += len == 0 ? 1 : len;
  }
  return text.substr(0, i);
}

// Progress on standard error, only when it is a terminal. Names are escaped: a name is
// the archive's text and must never reach the terminal as control sequences.
class Progress {
 public:
  Progress() : on_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() { done(); }
  void show(int32_t index, int32_t count, const std::string& name) {
    if (!on_) return;
    std::fprintf(stderr, "\r\033[K[%d/%d] %s", index + 1, count,
                 cutText(escapeName(name), 60).c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void done() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

std::string hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Incremental SHA-256 over EVP.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string hexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return hex(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// What a walk knows about the archive for telling why a member failed.
struct FailureContext {
  const Options& o;
  int32_t count;
  bool volumeSet;
};

void fail(MemberReport& r, const FailureContext& fc, int32_t rc, uint64_t delivered) {
  r.status = "FAILED";
  r.code = rc;
  MemberFailure f;
  f.encrypted = r.encrypted;
  f.passwordGiven = !fc.o.passwords.empty();
  f.lastMember = r.index + 1 == fc.count;
  f.volumeSet = fc.volumeSet;
  f.delivered = delivered;
  f.declared = r.declared;
  r.reason = memberFailureReason(f);
}

// The one buffer members are extracted into (archost runs on one thread): mapped once
// for the largest member so far and reused, as docs/host-api.md advises hosts.
HostBuffer& memberBuffer() {
  static HostBuffer buffer;
  return buffer;
}

void skip(MemberReport& r, const std::string& why) {
  r.status = "SKIPPED";
  r.reason = why;
}

// Extracts the member at the cursor and hands its delivered bytes to `sink` (which
// answers false to stop). Fills the report's kind, size and failure. Returns true when the
// member was extracted and every byte reached the sink.
template <typename Sink>
bool fetch(Session& s, const FailureContext& fc, MemberReport& r, Sink&& sink) {
  ArchContext& ctx = s.context();
  const Options& o = fc.o;
  if (o.maxMemory > 0 && ctx.unpackedSize <= o.maxMemory) {
    const uint32_t size = ctx.unpackedSize;
    uint8_t* const buf = memberBuffer().get(size);
    if (buf == nullptr) {
      skip(r, "no memory for a buffer of " + std::to_string(size) + " bytes");
      return false;
    }
    const int32_t rc = s.extractWithPasswords(
        o.passwords, [&] { return s.api().readToBuffer(&ctx, buf, size); });
    if (rc != ARCH_OK) {
      fail(r, fc, rc, 0);
      return false;
    }
    r.delivered = true;
    r.size = size;
    return sink(buf, size);
  }
  StagedFile file(tempFolder());
  if (!file.ok()) {
    skip(r, "no temporary file in " + tempFolder() + ": " + file.error());
    return false;
  }
  const Delivery d = deliver(s, o.passwords, file);
  if (d.rc != ARCH_OK) {
    fail(r, fc, d.rc, d.size);
    return false;
  }
  r.kind = d.kind;
  r.delivered = true;
  r.size = d.size;
  if (!d.present) return true;
  const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    skip(r, std::string("cannot read the temporary file: ") + std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> chunk(1 << 20);
  ssize_t n;
  bool more = true;
  while (more && (n = ::read(fd, chunk.data(), chunk.size())) > 0) {
    more = sink(chunk.data(), static_cast<size_t>(n));
  }
  const int readErrno = errno;
  ::close(fd);
  if (more && n < 0) {
    skip(r, std::string("cannot read the temporary file: ") + std::strerror(readErrno));
    return false;
  }
  return more;
}

MemberReport describe(Session& s) {
  const ArchContext& ctx = s.context();
  MemberReport r;
  r.index = ctx.currentIndex;
  r.name = toUtf8(ctx.memberName);
  r.declared = ctx.unpackedSize;
  r.method = ctx.method;
  r.encrypted = ctx.flags[5] != 0;
  return r;
}

// Walks every member from the cursor on, calling `act` on each; `act` may move the cursor
// (an extraction) or not (a failure that left the plug-in on the member), the walk steps
// on itself when it did not. Members behind a cursor that cannot move are NOT_REACHED.
template <typename Act>
std::vector<MemberReport> walk(Session& s, Act&& act) {
  ArchContext& ctx = s.context();
  std::vector<MemberReport> reports;
  Progress progress;
  const int32_t count = ctx.memberCount;
  bool stuck = false;
  StreamTracker streams;
  while (!stuck && ctx.currentIndex >= 0 && ctx.currentIndex < count) {
    MemberReport r = describe(s);
    r.stream = streams.next(r.name);
    if (r.stream) r.owner = streams.owner();
    r.escape = escapeReason(r.name, r.stream ? r.owner.size() : std::string::npos);
    if (!r.escape.empty()) {
      progress.done();
      std::fprintf(stderr,
                   "archost: warning: member %d %s: a Windows or Unix extractor would write it "
                   "outside the destination (%s)\n",
                   r.index, escapeName(r.name).c_str(), r.escape.c_str());
    }
    progress.show(r.index, count, r.name);
    act(r);
    reports.push_back(r);
    if (ctx.currentIndex == r.index) stuck = s.api().nextItem(&ctx) == ARCH_NO_ITEM;
  }
  if (stuck) {
    for (int32_t i = ctx.currentIndex + 1; i < count; ++i) {
      MemberReport r;
      r.index = i;
      r.status = "NOT_REACHED";
      reports.push_back(r);
    }
  }
  return reports;
}

int exitStatus(const std::vector<MemberReport>& reports) {
  for (const MemberReport& r : reports) {
    if (r.status != "OK" && !r.status.empty()) return kExitMemberFailed;
  }
  return kExitOk;
}

FailureContext failureContext(Session& s, const Options& o) {
  return {o, s.context().memberCount, looksLikeVolume(o.archive)};
}

}  // namespace

int runList(Session& s, const Options& o) {
  const FailureContext fc = failureContext(s, o);
  // Each member is extracted into a temporary file, which tells its kind; a failure there
  // is not a failure of the listing.
  std::vector<MemberReport> reports = walk(s, [&](MemberReport& r) {
    MemberReport probe = r;
    fetch(s, fc, probe, [](const uint8_t*, size_t) { return true; });
    r.kind = probe.kind;
  });
  printReports(o, reports, Columns::List, fc.count);
  return exitStatus(reports);
}

int runScan(Session& s, const Options& o) {
  const FailureContext fc = failureContext(s, o);
  std::vector<MemberReport> reports = walk(s, [&](MemberReport& r) {
    Sha256 sha;
    if (!fetch(s, fc, r, [&](const uint8_t* p, size_t n) {
          sha.update(p, n);
          return true;
        })) {
      return;
    }
    r.status = "OK";
    if (r.kind != Kind::Directory) r.sha256 = sha.hexDigest();
  });
  printReports(o, reports, Columns::Scan, fc.count);
  return exitStatus(reports);
}

int runExtract(Session& s, const Options& o) {
  struct stat st;
  if (mkdir(o.outDir.c_str(), 0755) != 0) {
    const int err = errno;
    if (err != EEXIST || stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "archost: cannot use output folder %s: %s\n",
                   escapeName(o.outDir).c_str(),
                   err == EEXIST ? "it is not a folder" : std::strerror(err));
      return kExitRequestFailed;
    }
  }
  const FailureContext fc = failureContext(s, o);
  std::vector<MemberReport> reports = walk(s, [&](MemberReport& r) {
    // A stream becomes one file beside its owner, whatever its stream name holds.
    const std::string rel = r.stream ? streamFilePath(safeRelativePath(r.owner), r.name, r.owner.size())
                                     : safeRelativePath(r.name);
    if (rel.empty()) return skip(r, "unsafe name");
    std::string why;
    if (!makeParents(o.outDir, rel, false, &why)) return skip(r, why);
    const std::string full = o.outDir + "/" + rel;
    r.path = rel;
    if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return skip(r, "existing link");
    // The member goes into a new file beside its place first: the plug-in deletes a file
    // standing at a directory member's path, and an earlier member's file must survive.
    const size_t slash = full.rfind('/');
    StagedFile file(full.substr(0, slash));
    if (!file.ok()) return skip(r, "cannot write in the folder: " + file.error());
    const Delivery d = deliver(s, o.passwords, file);
    if (d.rc != ARCH_OK) return fail(r, fc, d.rc, d.size);
    r.kind = d.kind;
    r.delivered = true;
    r.size = d.size;
    const bool taken = lstat(full.c_str(), &st) == 0;
    if (d.kind == Kind::Directory) {
      if (taken && !S_ISDIR(st.st_mode)) return skip(r, "clash: a file of that name is there");
      if (!makeParents(o.outDir, rel, true, &why)) return skip(r, why);
    } else {
      if (taken && S_ISDIR(st.st_mode)) return skip(r, "clash: a folder of that name is there");
      if (rename(file.path().c_str(), full.c_str()) != 0) {
        return skip(r, std::string("cannot write the file: ") + std::strerror(errno));
      }
      file.keep();
    }
    r.status = "OK";
  });
  printReports(o, reports, Columns::Extract, fc.count);
  return exitStatus(reports);
}

int runCat(Session& s, const Options& o) {
  const std::u16string wide = toUtf16(o.member);
  if (!s.api().findItem(&s.context(), wide.c_str())) {
    std::fprintf(stderr, "archost: no member named %s\n", escapeName(o.member).c_str());
    return kExitRequestFailed;
  }
  const FailureContext fc = failureContext(s, o);
  MemberReport r = describe(s);
  bool writeFailed = false;
  const bool ok = fetch(s, fc, r, [&](const uint8_t* p, size_t n) {
    writeFailed = std::fwrite(p, 1, n, stdout) != n;
    return !writeFailed;
  });
  if (writeFailed) return kExitRequestFailed;  // reported with the final flush
  if (!ok) {
    std::fprintf(stderr, "archost: %s: %s\n", escapeName(o.member).c_str(),
                 escapeName(statusText(r)).c_str());
    return kExitMemberFailed;
  }
  if (r.kind == Kind::Directory) {
    std::fprintf(stderr, "archost: %s is a directory member; it holds no data\n",
                 escapeName(o.member).c_str());
  }
  return kExitOk;
}

}  // namespace archost
