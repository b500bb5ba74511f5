/*
 * Builds the benchmark fixtures: deterministic stored and encrypted RAR 5 archives, a many-member
 * archive and a spill buffer generated in memory, plus compressed archives taken from the corpus
 * when it is present. Each generated archive is written to the scratch directory and walked once
 * through HostOps, so that every Fixture carries its member count, unpacked size and largest
 * member. A fixture that cannot be written or walked is reported on stderr and left out, so later
 * registration only sees archives that opened. The two hash forms are built from one corpus member
 * and stored only as a complete pair.
 */
#include "bench/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench/host_ops.h"
#include "bench/rewrap.h"
#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"

namespace bench {
namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;

// Returns the variable as a positive decimal, or the fallback when it is unset, empty, zero or has
// trailing text: "64" gives 64, while "64k" and "0" give the fallback.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return (end && *end == 0 && n > 0) ? n : fallback;
}

// Incompressible content, the same on every run.
Bytes Noise(uint64_t size, uint32_t key) {
  // Each generator draw fills eight bytes, low byte first; the tail takes the low byte of one draw
  // per byte. For a size of 20, two draws fill bytes 0..15 and four more fill 16..19.
  Bytes b(size);
  std::mt19937_64 gen(key);
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; k++) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  for (; i < b.size(); i++) b[i] = static_cast<uint8_t>(gen());
  return b;
}

// Builds a one-member archive around Noise(size, key), so each key yields its own content. With a
// password, the salt comes from key + 1, which keeps the encrypted bytes the same on every run.
Bytes StoredArchive(uint64_t size, uint32_t key, const std::string* password) {
  RarEntry e;
  e.name = "payload.bin";
  e.data = Noise(size, key);
  if (password) {
    testsupport::RarPassword p;
    p.password = *password;
    p.salt = Noise(16, key + 1);
    p.log2_count = 15;  // the archiver's usual work factor
    testsupport::EncryptEntry(&e, RarWriter::Format::kRar5, p);
  }
  return RarWriter(RarWriter::Format::kRar5).Add(std::move(e)).Build();
}

constexpr const char* kPassword = "bench-password";

}  // namespace

FixtureSizes FixtureSizes::FromEnvironment() {
  FixtureSizes s;
  // Environment values are in MiB; shifting by 20 turns them into bytes.
  s.largeBytes = EnvNumber("ARCUNPACK_BENCH_LARGE_MIB", 128) << 20;
  s.spillBytes = EnvNumber("ARCUNPACK_BENCH_SPILL_MIB", 1024) << 20;
  // Caps the spill size at 4095 MiB, just under 4 GiB.
  if (s.spillBytes > (uint64_t{4095} << 20)) s.spillBytes = uint64_t{4095} << 20;
  s.manyMembers = static_cast<int>(EnvNumber("ARCUNPACK_BENCH_MANY", 100000));
  return s;
}

FixtureSet::FixtureSet(const FixtureSizes& sizes) {
  const std::string pw = kPassword;
  // Distinct keys (1 to 5) give each generated archive different content.
  AddGenerated("stored/small", StoredArchive(256 << 10, 1, nullptr), "", true);
  AddGenerated("stored/large", StoredArchive(sizes.largeBytes, 2, nullptr), "", true);
  AddGenerated("encrypted/small", StoredArchive(256 << 10, 3, &pw), pw, false);
  AddGenerated("encrypted/large", StoredArchive(sizes.largeBytes, 4, &pw), pw, false);

  RarWriter many(RarWriter::Format::kRar5);
  for (int i = 0; i < sizes.manyMembers; i++) {
    char name[64];
    // i % 997 spreads the members over 997 directories; member1234567 names stay unique because
    // the full index is in the name.
    std::snprintf(name, sizeof name, "dir%03d/member%07d.txt", i % 997, i);
    many.AddFile(name, std::string(name) + " holds a few bytes\n");
    // Kept in the order the members were added, matching the archive's order.
    manyNames_.push_back(testsupport::Utf8ToUtf16(name));
  }
  AddGenerated("many-small", many.Build(), "", true);

  if (testsupport::CorpusAvailable()) {
    AddCorpus("rar5-lz/small", "junrar_m3-plain-128k.rar", true);
    AddCorpus("rar5-lz/large", "junrar_m3-plain-32m.rar", true);
    AddHashForms("junrar_m3-plain-32m.rar");
    AddCorpus("rar29-lz/small", "junrar_BoatModernEnglish-regular-unpack30.rar", true);
    AddCorpus("rar29-lz/large", "libarchive_test_read_format_rar_binary_data.rar", true);
    AddCorpus("ppmd/small", "junrar_legit-maxmb63.rar", true);
    AddCorpus("ppmd/large", "libarchive_test_read_format_rar_ppmd_lzss_conversion.rar", false);
    AddCorpus("solid/rar5", "junrar_m5-solid-128k.rar", true);
    AddCorpus("solid/rar29", "rarfile_rar3-solid.rar", false);
  } else {
    std::fprintf(stderr, "corpus not found at %s: compressed classes left out\n",
                 testsupport::CorpusDir().c_str());
  }

  // The payload is spillBytes less 4096; the archive headers are added on top, so the buffer ends
  // up near spillBytes.
  spill_ = StoredArchive(sizes.spillBytes - 4096, 5, nullptr);
}

// Linear search: returns the first fixture with that name, or nullptr when none has it.
const Fixture* FixtureSet::find(const std::string& name) const {
  for (const Fixture& f : fixtures_)
    if (f.name == name) return &f;
  return nullptr;
}

void FixtureSet::AddGenerated(const std::string& name, const Bytes& archive,
                              const std::string& password, bool peer) {
  Fixture f;
  if (MakeGenerated(name, archive, password, peer, &f)) fixtures_.push_back(f);
}

bool FixtureSet::MakeGenerated(const std::string& name, const Bytes& archive,
                               const std::string& password, bool peer, Fixture* out) {
  // Turns slashes into underscores so each name is a flat file in the scratch directory:
  // "stored/large" becomes "stored_large.rar".
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  const std::string path = dir_.Write(file + ".rar", archive);
  Fixture f{name, path, password, peer};
  f.fileBytes = archive.size();
  ArchiveStats s;
  // The walk fills the member statistics. On failure, *out is left untouched and the caller drops
  // the fixture.
  if (!HostOps(path, password).Walk(&s)) {
    std::fprintf(stderr, "fixture %s cannot be walked\n", name.c_str());
    return false;
  }
  f.members = s.members;
  f.unpackedBytes = s.unpackedBytes;
  f.largestMember = s.largestMember;
  *out = f;
  return true;
}

void FixtureSet::AddHashForms(const std::string& file) {
  const std::string path = testsupport::CorpusDir() + "/" + file;
  Bytes archive, content;
  // The archive's bytes and its first member's unpacked content are both needed to rewrite the
  // member with another hash field.
  RARHANDLE h = testsupport::OpenForExtract(path);
  RARHeaderDataEx hd;
  const bool read = testsupport::ReadFile(path, &archive) && h != nullptr &&
                    RARReadHeaderEx(h, &hd) == 0 && testsupport::ExtractToMemory(h, &content) == 0;
  if (h != nullptr) RARCloseArchive(h);
  // This is the default reason. RewrapRar5Member may replace it with its own.
  std::string why = read ? "the rewritten archive cannot be walked" : "cannot be read";
  const struct {
    const char* name;
    DataHash hash;
  } forms[] = {{"rar5-lz/large-crc32", DataHash::kCrc32},
               {"rar5-lz/large-blake2", DataHash::kBlake2sp}};
  std::vector<Fixture> made;
  for (const auto& form : forms) {
    Bytes rewrapped;
    Fixture f;
    if (!read || !RewrapRar5Member(archive, content, form.hash, &rewrapped, &why) ||
        !MakeGenerated(form.name, rewrapped, "", true, &f)) {
      std::fprintf(stderr, "%s: %s; the hash forms are left out\n", file.c_str(), why.c_str());
      return;
    }
    made.push_back(f);
  }
  // Assigned only after both forms succeed, so hashForms() holds either both forms or none.
  hashForms_ = made;
}

void FixtureSet::AddCorpus(const std::string& name, const std::string& file, bool peer) {
  // Corpus fixtures point at the corpus file itself and are not copied to scratch.
  const std::string path = testsupport::CorpusDir() + "/" + file;
  std::vector<uint8_t> bytes;
  // The whole file is read only to confirm it exists and to learn its size.
  if (!testsupport::ReadFile(path, &bytes)) {
    std::fprintf(stderr, "corpus file %s missing: %s left out\n", file.c_str(), name.c_str());
    return;
  }
  ArchiveStats s;
  if (!HostOps(path, "").Walk(&s)) {
    std::fprintf(stderr, "corpus file %s cannot be walked: %s left out\n", file.c_str(),
                 name.c_str());
    return;
  }
  Fixture f{name, path, "", peer};
  f.fileBytes = bytes.size();
  f.members = s.members;
  f.unpackedBytes = s.unpackedBytes;
  f.largestMember = s.largestMember;
  fixtures_.push_back(f);
}

}  // namespace bench
