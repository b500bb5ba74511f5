// A RAR 5 archive's quick-open cache is read the way a user's extractor reads
// it: what the cache says is listed and delivered. Where the cache and the
// archive's body disagree, the body's members are listed too, after the
// cache's view, so a scanner sees both; where they agree, nothing changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarQuickOpen;
using testsupport::RarQuickOpenRecord;
using testsupport::RarService;
using testsupport::RarWriter;

struct Seen {
  std::string name;
  std::string content;  // kAny in an expectation: whatever comes
  unsigned damage;
  int rc;
  static constexpr const char* kAny = "\x01any";
  bool operator==(const Seen& o) const {
    const bool any = content == kAny || o.content == kAny;
    return name == o.name && (any || content == o.content) && damage == o.damage && rc == o.rc;
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.name << ", \"" << s.content << "\", damage " << s.damage << ", rc " << s.rc
            << "}";
}

struct Walk {
  std::vector<Seen> members;
  int end_rc = 0;
  unsigned notes = 0;
  RARWork work{};
};

Walk ExtractAll(const Bytes& archive) {
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("qo.rar", archive);
  Walk w;
  RARHANDLE h = testsupport::OpenForExtract(path);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) return w;
  RARHeaderDataEx hd;
  for (int i = 0; i < 50; ++i) {
    w.end_rc = RARReadHeaderEx(h, &hd);
    if (w.end_rc != 0) break;
    std::vector<uint8_t> bytes;
    const int rc = testsupport::ExtractToMemory(h, &bytes);
    w.members.push_back(Seen{testsupport::Utf16ToUtf8(hd.FileNameW),
                             std::string(bytes.begin(), bytes.end()), hd.Damage, rc});
  }
  RARArchiveNotes notes;
  EXPECT_EQ(RARGetArchiveNotes(h, &notes), 0);
  w.notes = notes.Flags;
  EXPECT_EQ(RARGetWork(h, &w.work), 0);
  RARCloseArchive(h);
  return w;
}

// The names the walk gives in list mode, which must be the extraction walk's.
std::vector<std::string> ListNames(const Bytes& archive) {
  testsupport::ScratchDir dir;
  const std::string path = dir.Write("qo.rar", archive);
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_LIST, &d);
  std::vector<std::string> names;
  if (h == nullptr) return names;
  testsupport::ForEachMember(h, [&](const RARHeaderDataEx& hd) {
    names.push_back(testsupport::Utf16ToUtf8(hd.FileNameW));
    return false;
  });
  RARCloseArchive(h);
  return names;
}

using testsupport::File;

RarQuickOpenRecord Copy(size_t entry) {
  return RarQuickOpenRecord{entry, {}, {}, {}, false, false};
}
RarQuickOpenRecord As(size_t entry, RarEntry header) {
  RarQuickOpenRecord r = Copy(entry);
  r.as = std::move(header);
  return r;
}
RarQuickOpenRecord At(uint64_t pos, Bytes bytes) {
  RarQuickOpenRecord r;
  r.at = pos;
  r.header = std::move(bytes);
  return r;
}

RarWriter Abc() {
  RarWriter w(RarWriter::Format::kRar5);
  w.Add(File("a.txt", "alpha")).Add(File("b.txt", "bravo")).Add(File("c.txt", "charlie"));
  return w;
}

// Where each entry's header and data start once the archive has a cache (the
// locator keeps its length whatever the offset, so a first build tells).
struct Layout {
  std::vector<size_t> header;
  std::vector<size_t> data;
};
Layout LayoutOf(RarWriter w, const std::vector<RarEntry>& entries) {
  w.QuickOpen(RarQuickOpen{});
  w.Build();
  Layout l;
  l.header = w.header_offsets();
  for (size_t i = 0; i < entries.size(); ++i)
    l.data.push_back(l.header[i] + w.EntryHeader(entries[i]).size());
  return l;
}

constexpr unsigned kCache = RHDD_QUICK_OPEN;
constexpr unsigned kBody = RHDD_BODY_VIEW;

TEST(QuickOpenTest, CacheThatAgreesChangesNothing) {
  const Bytes plain = Abc().Build();
  RarWriter w = Abc();
  w.QuickOpen(RarQuickOpen{});
  const Walk cached = ExtractAll(w.Build());
  const Walk body = ExtractAll(plain);
  EXPECT_EQ(cached.members, body.members);
  ASSERT_EQ(cached.members.size(), 3u);
  EXPECT_EQ(cached.members[2], (Seen{"c.txt", "charlie", 0, 0}));
  EXPECT_EQ(cached.end_rc, ERAR_END_ARCHIVE);
  EXPECT_EQ(cached.notes & (RAR_NOTE_QUICK_OPEN | RAR_NOTE_QUICK_OPEN_DAMAGED), 0u);
  EXPECT_GT(cached.work.CacheBytes, 0u);
}

// Each case bends the cache (and perhaps the body) of a.txt, b.txt, c.txt and
// lists what the walk gives: the cache's view first, then the body's members
// that view did not show.
TEST(QuickOpenTest, DisagreementsShowBothViews) {
  const std::vector<RarEntry> abc = {File("a.txt", "alpha"), File("b.txt", "bravo"),
                                     File("c.txt", "charlie")};
  const Layout l = LayoutOf(Abc(), abc);
  const Bytes b_header = Abc().EntryHeader(abc[1]);
  const std::string b_block = std::string(b_header.begin(), b_header.end()) + "bravo";

  struct Case {
    const char* what;
    RarWriter writer;
    RarQuickOpen cache;
    std::vector<Seen> expected;
    unsigned notes;
  };
  std::vector<Case> cases;
  {  // The cache renames a member: the cached name, then the body's.
    cases.push_back({"renamed",
                     Abc(),
                     {{Copy(0), As(1, File("b.exe", "bravo")), Copy(2)}, {}, {}},
                     {{"a.txt", "alpha", 0, 0},
                      {"b.exe", "bravo", kCache, 0},
                      {"c.txt", "charlie", 0, 0},
                      {"b.txt", "bravo", kBody, 0}},
                     RAR_NOTE_QUICK_OPEN});
  }
  {  // A record over a stored member's data replaces what the user gets.
    cases.push_back({"data replaced",
                     Abc(),
                     {{As(0, File("a.txt", "ALPHA")), At(l.data[0], Bytes{'A', 'L', 'P', 'H', 'A'}),
                       Copy(1), Copy(2)},
                      {},
                      {}},
                     {{"a.txt", "ALPHA", kCache, 0},
                      {"b.txt", "bravo", 0, 0},
                      {"c.txt", "charlie", 0, 0},
                      {"a.txt", "alpha", kBody, 0}},
                     RAR_NOTE_QUICK_OPEN});
  }
  {  // The cache's a.txt swallows b.txt's block; b.txt is still listed.
    RarEntry swallow = File("a.txt", "alpha" + b_block);
    cases.push_back({"swallows the next block",
                     Abc(),
                     {{As(0, swallow), Copy(1), Copy(2)}, {}, {}},
                     {{"a.txt", "alpha" + b_block, kCache, 0},
                      {"c.txt", "charlie", 0, 0},
                      {"a.txt", "alpha", kBody, 0},
                      {"b.txt", "bravo", kBody, 0}},
                     RAR_NOTE_QUICK_OPEN});
  }
  {  // The cache's a.txt runs past the end: the walk ends early, the body's
     // members are all listed after it. (Its longer size field moves its data
    // start, so it reads other bytes and fails its checksum.)
    RarEntry past = File("a.txt", "alpha");
    past.packed = Bytes(100000, 'x');
    cases.push_back({"ends the walk",
                     Abc(),
                     {{As(0, past), Copy(1), Copy(2)}, {}, {}},
                     {{"a.txt", Seen::kAny, kCache | RHDD_DATA_CUT, ERAR_BAD_DATA},
                      {"a.txt", "alpha", kBody, 0},
                      {"b.txt", "bravo", kBody, 0},
                      {"c.txt", "charlie", kBody, 0}},
                     RAR_NOTE_QUICK_OPEN | RAR_NOTE_CUT_SHORT});
  }
  {  // A record with a bad CRC is passed over alone; the next is still used.
    RarQuickOpenRecord bad = As(1, File("b.exe", "bravo"));
    bad.bad_crc = true;
    cases.push_back({"bad record CRC",
                     Abc(),
                     {{Copy(0), bad, As(2, File("c.exe", "charlie"))}, {}, {}},
                     {{"a.txt", "alpha", 0, 0},
                      {"b.txt", "bravo", 0, 0},
                      {"c.exe", "charlie", kCache, 0},
                      {"c.txt", "charlie", kBody, 0}},
                     RAR_NOTE_QUICK_OPEN | RAR_NOTE_QUICK_OPEN_DAMAGED});
  }
  {  // Framing that cannot be read turns the cache off from there on.
    RarQuickOpenRecord broken = Copy(1);
    broken.zero_size = true;
    cases.push_back(
        {"broken framing",
         Abc(),
         {{As(0, File("a.exe", "alpha")), broken, As(2, File("c.exe", "charlie"))}, {}, {}},
         {{"a.exe", "alpha", kCache, 0},
          {"b.txt", "bravo", 0, 0},
          {"c.txt", "charlie", 0, 0},
          {"a.txt", "alpha", kBody, 0}},
         RAR_NOTE_QUICK_OPEN | RAR_NOTE_QUICK_OPEN_DAMAGED});
  }
  {  // A record stored after one with a higher position is never used.
    cases.push_back(
        {"out of order",
         Abc(),
         {{Copy(0), Copy(2), As(1, File("b.exe", "bravo"))}, {}, {}},
         {{"a.txt", "alpha", 0, 0}, {"b.txt", "bravo", 0, 0}, {"c.txt", "charlie", 0, 0}},
         0});
  }
  {  // A member that only the cache has, where the body holds other bytes.
    const RarEntry hidden = File("h.exe", "hidden");
    const Bytes h_header = Abc().EntryHeader(hidden);
    const std::string filler(h_header.size(), 'Z');
    RarWriter w(RarWriter::Format::kRar5);
    const std::vector<RarEntry> entries = {File("a.txt", "alpha" + filler + "hidden"),
                                           File("b.txt", "bravo")};
    for (const RarEntry& e : entries) w.Add(e);
    const Layout lw = LayoutOf(w, entries);
    cases.push_back(
        {"cache-only member",
         w,
         {{As(0, File("a.txt", "alpha")), At(lw.data[0] + 5, h_header), Copy(1)}, {}, {}},
         {{"a.txt", "alpha", kCache, 0},
          {"h.exe", "hidden", kCache, 0},
          {"b.txt", "bravo", 0, 0},
          {"a.txt", "alpha" + filler + "hidden", kBody, 0}},
         RAR_NOTE_QUICK_OPEN});
  }
  {  // A body service block that the cache calls a file is listed and extracted.
    RarWriter w(RarWriter::Format::kRar5);
    RarEntry a = File("a.txt", "alpha");
    a.services.push_back(RarService{"ACL", Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}, true});
    w.Add(a).Add(File("b.txt", "bravo"));
    const Layout lw = LayoutOf(w, {a, File("b.txt", "bravo")});
    // The service block follows a's data; a file header of the same length
    // (a three-letter name) over it.
    const uint64_t service_at = lw.data[0] + 5;
    cases.push_back(
        {"service called a file",
         w,
         {{Copy(0), At(service_at, w.EntryHeader(File("x.e", "payload"))), Copy(1)}, {}, {}},
         {{"a.txt", "alpha", 0, 0}, {"x.e", "payload", kCache, 0}, {"b.txt", "bravo", 0, 0}},
         RAR_NOTE_QUICK_OPEN});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.writer.QuickOpen(c.cache);
    const Bytes archive = c.writer.Build();
    const Walk w = ExtractAll(archive);
    EXPECT_EQ(w.members, c.expected);
    EXPECT_EQ(w.end_rc, ERAR_END_ARCHIVE);
    EXPECT_EQ(w.notes, c.notes);
    std::vector<std::string> names;
    for (const Seen& s : w.members) names.push_back(s.name);
    EXPECT_EQ(ListNames(archive), names);
  }
}

// A RAR 5 main header, with a locator to the block `locator` bytes after it.
Bytes MainHeader(std::optional<uint64_t> locator) {
  Bytes body = {0x01, static_cast<uint8_t>(locator ? 0x01 : 0x00)};
  Bytes extra;
  if (locator) {
    extra = {0x07, 0x01, 0x01};
    for (int i = 0; i < 4; ++i)
      extra.push_back(static_cast<uint8_t>(((*locator >> (7 * i)) & 0x7F) | 0x80));
    extra.push_back(static_cast<uint8_t>(*locator >> 28));
    testsupport::PutVint(&body, extra.size());
  }
  body.push_back(0x00);  // archive flags
  body.insert(body.end(), extra.begin(), extra.end());
  Bytes sized;
  testsupport::PutVint(&sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  Bytes h;
  testsupport::Put32(
      &h, static_cast<uint32_t>(crc32(0, sized.data(), static_cast<uInt>(sized.size()))));
  h.insert(h.end(), sized.begin(), sized.end());
  return h;
}

// A second main header met in the walk brings its own cache, for the blocks after it.
TEST(QuickOpenTest, LaterMainHeaderLoadsItsCache) {
  RarWriter w = Abc();
  w.QuickOpen(RarQuickOpen{{Copy(1), As(2, File("c.exe", "charlie"))}, {}, {}});
  const Bytes built = w.Build();
  const size_t main_end = w.header_offsets()[0];  // the signature and main header end here
  const size_t b_at = w.header_offsets()[1];
  // Signature, a main header without a locator, a.txt, a second main header that
  // points to the cache, then the rest as built (the cache moves with it).
  Bytes out(built.begin(), built.begin() + 8);
  const Bytes plain = MainHeader(std::nullopt);
  out.insert(out.end(), plain.begin(), plain.end());
  out.insert(out.end(), built.begin() + long(main_end), built.begin() + long(b_at));
  const size_t second_at = out.size();
  const size_t second_len = MainHeader(0).size();
  const Bytes second = MainHeader(second_len + (w.quick_open_offset() - b_at));
  out.insert(out.end(), second.begin(), second.end());
  out.insert(out.end(), built.begin() + long(b_at), built.end());
  ASSERT_EQ(second_at + second_len, out.size() - (built.size() - b_at));
  const Walk walk = ExtractAll(out);
  const std::vector<Seen> want = {{"a.txt", "alpha", 0, 0},
                                  {"b.txt", "bravo", 0, 0},
                                  {"c.exe", "charlie", kCache, 0},
                                  {"c.txt", "charlie", kBody, 0}};
  EXPECT_EQ(walk.members, want);
  EXPECT_EQ(walk.notes & RAR_NOTE_QUICK_OPEN, unsigned{RAR_NOTE_QUICK_OPEN});
}

// A cache declaring far more than the file holds costs what the file holds.
TEST(QuickOpenTest, HugeDeclaredCacheIsBoundedByTheFile) {
  RarWriter w = Abc();
  RarQuickOpen qo;
  qo.unp_size = uint64_t{1} << 40;
  w.QuickOpen(qo);
  const Bytes archive = w.Build();
  const Walk walk = ExtractAll(archive);
  ASSERT_EQ(walk.members.size(), 3u);
  EXPECT_EQ(walk.members[1], (Seen{"b.txt", "bravo", 0, 0}));
  EXPECT_GT(walk.work.CacheBytes, 0u);
  EXPECT_LE(walk.work.CacheBytes, 2 * archive.size());
}

// Records that can never serve a read (each ends no further than one before
// it) are neither held nor compared: a cache of many copies of one header
// costs its own bytes and one comparison, and reads as one record would.
TEST(QuickOpenTest, RecordsThatCannotServeCostNothingMore) {
  RarWriter w = Abc();
  RarQuickOpen qo;
  qo.records.assign(2000, Copy(0));
  qo.records.push_back(Copy(1));
  w.QuickOpen(qo);
  const Bytes archive = w.Build();
  const Walk walk = ExtractAll(archive);
  const std::vector<Seen> want = {
      {"a.txt", "alpha", 0, 0}, {"b.txt", "bravo", 0, 0}, {"c.txt", "charlie", 0, 0}};
  EXPECT_EQ(walk.members, want);
  EXPECT_EQ(walk.notes & RAR_NOTE_QUICK_OPEN, 0u);
  // The cache's bytes, plus two headers compared with the body.
  const uint64_t one_record = 2 * w.EntryHeader(File("a.txt", "alpha")).size();
  EXPECT_LE(walk.work.CacheBytes, archive.size() + one_record);
}

}  // namespace
