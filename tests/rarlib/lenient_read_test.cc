// Archives whose headers pass their CRC but whose fields contradict each other
// are read the way a user's extractor reads them: whatever it would write, the
// engine delivers with the same bytes, and it marks what it read past. Each
// mutation below is one header change to a writer-made archive; every member
// whose own checksum still holds must come out whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;
using Format = RarWriter::Format;

struct Seen {
  std::string name;
  unsigned damage = 0;
  int extract_rc = -1;
  std::string content;
};

struct Walk {
  int open_rc = 0;
  std::vector<Seen> members;
  unsigned notes = 0;
};

Walk ExtractAll(const std::string& path) {
  Walk w;
  RAROpenArchiveDataEx d;
  RARHANDLE h = testsupport::OpenArchive(path, RAR_OM_EXTRACT, &d);
  w.open_rc = static_cast<int>(d.OpenResult);
  if (h == nullptr) return w;
  RARHeaderDataEx hd;
  for (int i = 0; i < 100 && RARReadHeaderEx(h, &hd) == 0; ++i) {
    Seen s;
    s.name = testsupport::Utf16ToUtf8(hd.FileNameW);
    s.damage = hd.Damage;
    std::vector<uint8_t> bytes;
    s.extract_rc = testsupport::ExtractToMemory(h, &bytes);
    s.content.assign(bytes.begin(), bytes.end());
    w.members.push_back(s);
  }
  RARArchiveNotes notes;
  EXPECT_EQ(RARGetArchiveNotes(h, &notes), 0);
  w.notes = notes.Flags;
  RARCloseArchive(h);
  return w;
}

using testsupport::File;

// Recomputes the CRC of the RAR 4 header at `o`.
void FixRar4(Bytes* a, size_t o) {
  const size_t size = (*a)[o + 5] | ((*a)[o + 6] << 8);
  const uint32_t crc = crc32(0, a->data() + o + 2, static_cast<uInt>(size - 2));
  (*a)[o] = static_cast<uint8_t>(crc);
  (*a)[o + 1] = static_cast<uint8_t>(crc >> 8);
}

size_t VintAt(const Bytes& b, size_t* p) {
  size_t v = 0;
  for (unsigned shift = 0; *p < b.size(); shift += 7) {
    uint8_t c = b[(*p)++];
    v |= static_cast<size_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) break;
  }
  return v;
}

// Replaces the RAR 5 header at `o` by `edit` applied to its body (type
// onwards), with its size and CRC made right.
Bytes EditRar5(const Bytes& a, size_t o, const std::function<void(Bytes*)>& edit) {
  size_t p = o + 4;
  const size_t size = VintAt(a, &p);
  Bytes body(a.begin() + static_cast<long>(p), a.begin() + static_cast<long>(p + size));
  edit(&body);
  Bytes sized;
  testsupport::PutVint(&sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  Bytes h;
  testsupport::Put32(&h, crc32(0, sized.data(), static_cast<uInt>(sized.size())));
  h.insert(h.end(), sized.begin(), sized.end());
  Bytes out(a.begin(), a.begin() + static_cast<long>(o));
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), a.begin() + static_cast<long>(p + size), a.end());
  return out;
}

// Offsets in a RAR 5 file header body of its unpacked size and name length.
struct Rar5Fields {
  size_t unp_size;
  size_t name_len;
};
Rar5Fields LocateRar5(const Bytes& body) {
  size_t p = 0;
  VintAt(body, &p);  // type
  const size_t flags = VintAt(body, &p);
  if (flags & 1) VintAt(body, &p);
  if (flags & 2) VintAt(body, &p);
  const size_t file_flags = VintAt(body, &p);
  Rar5Fields f;
  f.unp_size = p;
  VintAt(body, &p);
  VintAt(body, &p);  // attributes
  if (file_flags & 2) p += 4;
  if (file_flags & 4) p += 4;
  VintAt(body, &p);  // compression
  VintAt(body, &p);  // host
  f.name_len = p;
  return f;
}

// The signature and main header's end: where blocks before it are put.
size_t MainStart(Format f) { return f == Format::kRar5 ? 8 : 7; }

struct Mutation {
  const char* what;
  std::function<Bytes(const Bytes&, size_t)> apply;  // archive, offset of member b's header
  std::string b_name;   // how b is listed; empty: b fails (its checksum cannot hold)
  unsigned b_damage;
  unsigned notes;
};

class LenientReadTest : public ::testing::TestWithParam<Format> {
 protected:
  bool rar5() const { return GetParam() == Format::kRar5; }
  testsupport::ScratchDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Formats, LenientReadTest, ::testing::Values(Format::kRar4, Format::kRar5),
                         [](const auto& info) { return info.param == Format::kRar4 ? "Rar4" : "Rar5"; });

TEST_P(LenientReadTest, MutatedHeadersStillDeliverEveryMemberThatChecks) {
  const Format fmt = GetParam();
  auto insert_before_main = [fmt](const Bytes& a, size_t block_at, size_t block_end) {
    Bytes out(a.begin(), a.begin() + static_cast<long>(MainStart(fmt)));
    out.insert(out.end(), a.begin() + static_cast<long>(block_at), a.begin() + static_cast<long>(block_end));
    out.insert(out.end(), a.begin() + static_cast<long>(MainStart(fmt)), a.end());
    return out;
  };
  std::vector<Mutation> mutations;
  if (!rar5()) {
    auto flag = [](uint16_t f) {
      return [f](const Bytes& a, size_t o) {
        Bytes m = a;
        m[o + 3] |= static_cast<uint8_t>(f);
        m[o + 4] |= static_cast<uint8_t>(f >> 8);
        FixRar4(&m, o);
        return m;
      };
    };
    mutations = {
        {"name size beyond the header",
         [](const Bytes& a, size_t o) {
           Bytes m = a;
           m[o + 26] = m[o + 27] = 0xFF;
           FixRar4(&m, o);
           return m;
         },
         "b.txt", RHDD_FIELDS, 0},
        {"salt flag without a salt", flag(0x0400), "b.txt", RHDD_FIELDS, 0},
        {"extended-time flag without the field", flag(0x1000), "b.txt", RHDD_FIELDS, 0},
        {"large flag without its fields", flag(0x0100), "b.txt", RHDD_FIELDS, 0},
    };
  } else {
    mutations = {
        {"name length beyond the header",
         [](const Bytes& a, size_t o) {
           return EditRar5(a, o, [](Bytes* b) { (*b)[LocateRar5(*b).name_len] = 0x7F; });
         },
         "b.txt", RHDD_FIELDS, 0},
        {"extra area over the fields",
         [](const Bytes& a, size_t o) {
           return EditRar5(a, o, [](Bytes* b) {
             (*b)[1] |= 1;  // an extra area, sized to overlap everything after the flags
             b->insert(b->begin() + 2, static_cast<uint8_t>(b->size() - 3));
           });
         },
         "b.txt", RHDD_FIELDS, 0},
        {"name with an invalid byte",
         [](const Bytes& a, size_t o) {
           return EditRar5(a, o, [](Bytes* b) {
             const size_t n = LocateRar5(*b).name_len;
             const Bytes tail = {0xA0, '.', 'p', 'd', 'f'};
             b->insert(b->begin() + static_cast<long>(n + 1 + (*b)[n]), tail.begin(), tail.end());
             (*b)[n] = static_cast<uint8_t>((*b)[n] + tail.size());
           });
         },
         "b.txt", RHDD_NAME_CUT, 0},
        {"unpacked size of 2^63",
         [](const Bytes& a, size_t o) {
           return EditRar5(a, o, [](Bytes* b) {
             const size_t u = LocateRar5(*b).unp_size;
             b->erase(b->begin() + static_cast<long>(u));  // a one-byte size
             const Bytes huge = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
             b->insert(b->begin() + static_cast<long>(u), huge.begin(), huge.end());
           });
         },
         "", RHDD_SIZE_INVALID, 0},
        {"main header flags a volume number it lacks",
         [](const Bytes& a, size_t) {
           return EditRar5(a, 8, [](Bytes* b) { b->back() |= 0x02; });
         },
         "b.txt", 0, RAR_NOTE_MAIN_FIELDS},
    };
  }
  RarWriter w(fmt);
  w.Add(File("a.txt", "first member")).Add(File("b.txt", "second member")).Add(File("c.txt", "third"));
  const Bytes base = w.Build();
  const size_t b_at = w.header_offsets()[1];
  const size_t c_at = w.header_offsets()[2];
  mutations.push_back({"a block before the main header",
                       [&](const Bytes& a, size_t) { return insert_before_main(a, b_at, c_at); }, "b.txt",
                       0, RAR_NOTE_BEFORE_MAIN});

  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.what);
    const Walk walk = ExtractAll(dir_.Write("m.rar", m.apply(base, b_at)));
    ASSERT_EQ(walk.open_rc, 0);
    ASSERT_EQ(walk.members.size(), 3u);
    EXPECT_EQ(walk.members[0].content, "first member");
    EXPECT_EQ(walk.members[0].damage, 0u);
    EXPECT_EQ(walk.members[2].name, "c.txt");
    EXPECT_EQ(walk.members[2].content, "third");
    EXPECT_EQ(walk.members[1].damage, m.b_damage);
    if (!m.b_name.empty()) {
      EXPECT_EQ(walk.members[1].name, m.b_name);
      EXPECT_EQ(walk.members[1].extract_rc, 0);
      EXPECT_EQ(walk.members[1].content, "second member");
    } else {
      EXPECT_NE(walk.members[1].extract_rc, 0);
    }
    EXPECT_EQ(walk.notes, m.notes);
  }
}

// A RAR 4 member whose large flag is set with both 64-bit size fields present
// but an unpacked size of 2^63 or more fails alone; the walk goes on.
TEST(LenientRead, Rar4UnpackedSizeOf2To63FailsThatMemberOnly) {
  testsupport::ScratchDir dir;
  RarWriter w(Format::kRar4);
  RarEntry b = File("b.txt", "second");
  b.large = true;
  w.Add(File("a.txt", "first")).Add(b).Add(File("c.txt", "third"));
  Bytes a = w.Build();
  const size_t o = w.header_offsets()[1];
  a[o + 39] = 0x80;  // high word of the unpacked size
  FixRar4(&a, o);
  const Walk walk = ExtractAll(dir.Write("big.rar", a));
  ASSERT_EQ(walk.members.size(), 3u);
  EXPECT_EQ(walk.members[1].damage, unsigned{RHDD_SIZE_INVALID});
  EXPECT_NE(walk.members[1].extract_rc, 0);
  EXPECT_EQ(walk.members[0].content, "first");
  EXPECT_EQ(walk.members[2].content, "third");
}

// A directory with a data area: the area is read as headers, so a member
// hidden there is delivered (and listed), and the walk goes on after it.
TEST_P(LenientReadTest, MemberHiddenInADirectoryDataAreaIsDelivered) {
  RarWriter inner(GetParam());
  inner.Add(File("hidden.exe", "payload bytes")).NoEndBlock();
  const Bytes one = inner.Build();
  RarEntry dir;
  dir.name = "docs";
  dir.directory = true;
  dir.attr = 0x10;
  dir.packed = Bytes(one.begin() + static_cast<long>(inner.header_offsets()[0]), one.end());
  RarWriter w(GetParam());
  w.Add(File("a.txt", "first")).Add(dir).Add(File("c.txt", "third"));
  const Walk walk = ExtractAll(dir_.Write("dir.rar", w.Build()));
  ASSERT_EQ(walk.members.size(), 4u);
  EXPECT_EQ(walk.members[1].name, "docs");
  EXPECT_EQ(walk.members[1].damage, unsigned{RHDD_DIR_DATA});
  EXPECT_EQ(walk.members[2].name, "hidden.exe");
  EXPECT_EQ(walk.members[2].content, "payload bytes");
  EXPECT_EQ(walk.members[3].content, "third");
}

// A directory whose data area holds no header keeps it as data: the walk
// passes over it.
TEST_P(LenientReadTest, DirectoryDataThatIsNoHeaderIsPassedOver) {
  RarEntry dir;
  dir.name = "docs";
  dir.directory = true;
  dir.attr = 0x10;
  dir.packed = Bytes(40, 0x5A);
  RarWriter w(GetParam());
  w.Add(dir).Add(File("c.txt", "third"));
  const Walk walk = ExtractAll(dir_.Write("dir2.rar", w.Build()));
  ASSERT_EQ(walk.members.size(), 2u);
  EXPECT_EQ(walk.members[0].damage, 0u);
  EXPECT_EQ(walk.members[1].content, "third");
}

// A RAR 4 volume that ends inside a split member's header: the header is read
// with the missing bytes as zero and listed, and the walk goes on in the next
// volume, whose part the split flag joins.
TEST(LenientRead, Rar4VolumeEndingInsideAHeaderGoesOnInTheNextVolume) {
  testsupport::ScratchDir dir;
  RarWriter w(Format::kRar4);
  w.Add(File("a.txt", "first")).Add(File("split.bin", std::string(60, 's'))).Add(File("c.txt", "third"));
  std::vector<Bytes> vols = w.BuildVolumes(40);
  ASSERT_EQ(vols.size(), 2u);
  // Cut the first volume three bytes into split.bin's name.
  vols[0].resize(w.header_offsets()[1] + 35);
  const Walk walk = ExtractAll(dir.WriteVolumes("cut", vols));
  ASSERT_EQ(walk.members.size(), 3u);
  EXPECT_EQ(walk.members[0].content, "first");
  EXPECT_EQ(walk.members[1].name, "spl");
  EXPECT_EQ(walk.members[1].damage & (RHDD_HEADER_CUT | RHDD_DATA_CUT), unsigned{RHDD_HEADER_CUT | RHDD_DATA_CUT});
  EXPECT_NE(walk.members[1].extract_rc, 0);  // its first part's data is gone
  EXPECT_EQ(walk.members[2].content, "third");
}

// The first block after a volume's main header.
size_t FirstBlock(const Bytes& v, Format f) {
  if (f == Format::kRar4) return 7 + (v[7 + 5] | (v[7 + 6] << 8));
  size_t p = 8 + 4;
  const size_t size = VintAt(v, &p);
  return p + size;
}

// A split member whose part in the next volume has another name, or lacks its
// split-before flag, is joined by the split flags all the same; its checksum
// decides, and the mismatch is marked.
TEST_P(LenientReadTest, SplitPartsAreJoinedByTheirFlags) {
  const Format fmt = GetParam();
  RarWriter w(fmt);
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  w.Add(File("split.bin", content)).Add(File("c.txt", "third"));
  const std::vector<Bytes> base = w.BuildVolumes(24);
  ASSERT_EQ(base.size(), 2u);
  const size_t o = FirstBlock(base[1], fmt);
  struct Case {
    const char* what;
    std::function<Bytes(const Bytes&)> edit;
  };
  const Case kCases[] = {
      {"another name",
       [&](const Bytes& v) {
         if (fmt == Format::kRar5) {
           return EditRar5(v, o, [](Bytes* b) { (*b)[LocateRar5(*b).name_len + 1] = 'S'; });
         }
         Bytes m = v;
         m[o + 32] = 'S';
         FixRar4(&m, o);
         return m;
       }},
      {"no split-before flag",
       [&](const Bytes& v) {
         if (fmt == Format::kRar5) return EditRar5(v, o, [](Bytes* b) { (*b)[1] &= ~0x08; });
         Bytes m = v;
         m[o + 3] &= ~0x01;
         FixRar4(&m, o);
         return m;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> vols = base;
    vols[1] = c.edit(vols[1]);
    const Walk walk = ExtractAll(dir_.WriteVolumes(c.what[0] == 'a' ? "renamed" : "unflagged", vols));
    ASSERT_GE(walk.members.size(), 2u);
    EXPECT_EQ(walk.members[0].name, "split.bin");
    EXPECT_EQ(walk.members[0].damage, unsigned{RHDD_SPLIT_MISMATCH});
    EXPECT_EQ(walk.members[0].content, content);
    EXPECT_EQ(walk.members.back().content, "third");
    // A part without its flag is also listed as a member of its own.
    EXPECT_EQ(walk.members.size(), c.what[0] == 'a' ? 2u : 3u);
  }
}

}  // namespace
