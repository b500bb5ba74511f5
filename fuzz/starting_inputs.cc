// Writes the initial corpus of the fuzz targets into run folders outside the
// repository:
//   fuzz_starting_inputs <archives-dir> <decoder-dir> <archive-max-len> <decoder-max-len>
//                        [<corpus-dir>]
// <archives-dir> (fuzz_host, fuzz_headers) receives the writer fixtures and
// bombs, every archive of the corpus folder (volume sets joined into one input,
// the layout fuzz_host splits again), writer-made volume sets with members
// split across volumes, and writer-made encrypted archives (password
// "password") around real packed streams; small ones also with each host mode
// as a trailing byte. <decoder-dir> (fuzz_decoder) receives every solid run of
// plain packed members found in those archives, RAR 5 runs also with a 4 MiB
// dictionary and with unknown sizes, plus generated streams that wrap the
// RAR 2.9 4 MiB window and fill a RAR 5 window of unknown size, RAR 2.9 streams
// through each standard filter, and PPMd streams that run the smallest model out
// of memory. Every input is cut to its target's maximum length.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/decoder_input.h"
#include "rarlib/rar.h"
#include "rarlib/unpack/ppm_test_encoder.h"
#include "tests/rarlib/rar29_test_util.h"
#include "tests/reliability/fixtures.h"
#include "tests/support/corpus.h"
#include "tests/support/rar_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::RarEntry;
using testsupport::RarWriter;

struct Settings {
  std::string archives, decoders;
  size_t archive_max = 0, decoder_max = 0;
  int n_archives = 0, n_decoder = 0;
};

bool WriteBytes(const std::string& path, const Bytes& b, size_t max_len) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(std::min(b.size(), max_len)));
  return bool(f);
}

int VersionSelector(unsigned unp_ver) {
  switch (unp_ver) {
    case 13: case 15: return 0;
    case 20: case 26: return 1;
    case 29: case 36: return 2;
    case 50: return 3;
    case 70: return 4;
    default: return -1;
  }
}

// A plain compressed member as the engine lists it, with its packed bytes.
struct Packed {
  int selector;  // index into fuzzdecoder::kVersions
  unsigned unp_ver, method;
  uint64_t dict_size, unp_size;
  uint32_t crc;
  bool solid;
  Bytes bytes;
};

// Every member of the archive at `path` (whose bytes are `bytes`), in order;
// `selector` -1 for members the decoder cannot take alone (stored, encrypted,
// split, unknown version).
std::vector<Packed> MembersOf(const std::string& path, const Bytes& bytes) {
  std::vector<Packed> out;
  std::u16string wpath = testsupport::Utf8ToUtf16(path);
  RAROpenArchiveDataEx od = {};
  od.ArcNameW = wpath.c_str();
  od.OpenMode = RAR_OM_LIST;
  RARHANDLE h = RAROpenArchiveEx(&od);
  if (h == nullptr) return out;
  RARHeaderDataEx hd;
  for (int i = 0; i < 256 && RARReadHeaderEx(h, &hd) == 0; ++i) {
    int64_t cur = 0, next = 0;
    const uint64_t pack = uint64_t(hd.PackSize) | uint64_t(hd.PackSizeHigh) << 32;
    Packed p{VersionSelector(hd.UnpVer), hd.UnpVer, hd.Method, uint64_t(hd.DictSize) * 1024,
             uint64_t(hd.UnpSize) | uint64_t(hd.UnpSizeHigh) << 32, hd.FileCRC,
             (hd.Flags & RHDF_SOLID) != 0, {}};
    const bool plain = hd.Method != 0x30 &&
                       !(hd.Flags & (RHDF_ENCRYPTED | RHDF_SPLITBEFORE | RHDF_SPLITAFTER));
    if (!plain || RARGetBlockPositions(h, &cur, &next) != 0 || uint64_t(next) > bytes.size() ||
        pack > uint64_t(next) || pack >= (16u << 20) || p.unp_size >= fuzzdecoder::kUnknownSize) {
      p.selector = -1;
    } else {
      p.bytes.assign(bytes.begin() + (next - int64_t(pack)), bytes.begin() + next);
    }
    out.push_back(std::move(p));
    if (RARProcessFileW(h, RAR_SKIP, nullptr, nullptr) != 0) break;
  }
  RARCloseArchive(h);
  return out;
}

void AddDecoderInput(Settings& s, const std::string& name, const Bytes& in) {
  if (WriteBytes(s.decoders + "/" + name, in, s.decoder_max)) ++s.n_decoder;
}

uint8_t DictSelector(uint64_t dict) {
  int log = 15;
  while (log < 26 && (uint64_t{1} << log) < dict) ++log;
  return uint8_t(log - 15);
}

// One decoder input per solid run (a member and the solid ones after it, at
// most eight); RAR 5 runs again with a 4 MiB dictionary and unknown sizes.
void DecoderRuns(Settings& s, const std::vector<Packed>& members, const std::string& stem) {
  for (size_t i = 0; i < members.size(); ++i) {
    const Packed& first = members[i];
    if (first.selector < 0) continue;
    size_t end = i + 1;
    while (end < members.size() && end - i < fuzzdecoder::kMaxMembers &&
           members[end].solid && members[end].selector == first.selector) {
      ++end;
    }
    const bool rar5 = first.selector >= 3;
    for (int variant = 0; variant < (rar5 ? 3 : 1); ++variant) {
      uint64_t dict = first.dict_size;
      for (size_t k = i; k < end; ++k) dict = std::max(dict, members[k].dict_size);
      if (variant > 0) dict = std::max<uint64_t>(dict, 4u << 20);
      Bytes in = {uint8_t(first.selector), DictSelector(dict)};
      for (size_t k = i; k < end; ++k) {
        const uint32_t size = variant == 2 ? fuzzdecoder::kUnknownSize : uint32_t(members[k].unp_size);
        fuzzdecoder::AppendMember(&in, size, k > i, members[k].bytes.data(), members[k].bytes.size());
      }
      AddDecoderInput(s, stem + "." + std::to_string(i) + (variant ? "v" + std::to_string(variant) : ""), in);
    }
    if (end > i + 1) i = end - 1;  // the run's later members only within their run
  }
}

// RAR 2.9: 5 MiB of output through the 4 MiB window, with far matches across its wrap.
Bytes Rar29WrapInput() {
  rarlib::test29::LzWriter w;
  w.Tables();
  Bytes pattern(4096);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 131 + (i >> 7));
  w.Literals(pattern);
  uint64_t out = pattern.size();
  w.Match(10, 4096);  // the length is taken again below
  out += 10;
  while (out < (5u << 20)) {
    if (out > (4u << 20) + 8192 && out % 5 == 0) {
      w.Match(10, (4u << 20) - 4096);  // length 12 with the far-distance bonus
      out += 12;
    } else {
      w.LastLength();
      out += 10;
    }
  }
  w.End(true);
  Bytes in = {2, DictSelector(4u << 20)};
  fuzzdecoder::AppendMember(&in, uint32_t(out), false, w.bytes().data(), w.bytes().size());
  return in;
}

// Pseudo-random bytes with the given share (of 256) of `special` among them.
Bytes Noise(size_t n, uint32_t start, uint8_t special, unsigned share) {
  Bytes b(n);
  uint32_t x = start;
  for (uint8_t& c : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = (x >> 24) < share ? special : uint8_t(x >> 8);
  }
  return b;
}

// RAR 2.9 streams whose data passes through the standard filters: one input per
// filter and one with all of them in turn, each over 4 KiB of literals.
void Rar29FilterInputs(Settings& s) {
  using rarlib::test29::ForgeProgram;
  using rarlib::test29::RecordFields;
  struct Kind {
    const char* name;
    size_t size;
    uint32_t crc;
    std::vector<std::pair<int, uint32_t>> regs;
    uint8_t special;
  };
  const Kind kinds[] = {
      {"e8", 53, 0xAD576887u, {}, 0xE8},         {"e8e9", 57, 0x3CD7E57Eu, {}, 0xE9},
      {"itanium", 120, 0x3769893Fu, {}, 0x10},   {"delta", 29, 0x0E06077Du, {{0, 3}}, 0},
      {"rgb", 149, 0x1C2C5DC8u, {{0, 96}, {1, 1}}, 0}, {"audio", 216, 0xBC85E701u, {{0, 2}}, 0},
  };
  constexpr size_t kLen = 4096;
  std::vector<Bytes> programs;
  for (const Kind& k : kinds) programs.push_back(ForgeProgram(k.size, k.crc));
  auto emit = [&](const std::string& name, size_t first, size_t last) {
    rarlib::test29::LzWriter w;
    w.Tables();
    uint64_t out = 0;
    for (size_t i = first; i < last; ++i) {
      // Each filter defines the next program of the stream (index = programs so far + 1).
      w.Filter(RecordFields{int(i - first) + 1, 0, false, int64_t(kLen), kinds[i].regs, &programs[i]});
      w.Literals(Noise(kLen, 2463534242u + uint32_t(i), kinds[i].special, 24));
      out += kLen;
    }
    w.End(true);
    Bytes in = {2, DictSelector(4u << 20)};
    fuzzdecoder::AppendMember(&in, uint32_t(out), false, w.bytes().data(), w.bytes().size());
    AddDecoderInput(s, name, in);
  };
  for (size_t i = 0; i < std::size(kinds); ++i) emit(std::string("gen_rar29_filter_") + kinds[i].name, i, i + 1);
  emit("gen_rar29_filters_all", 0, std::size(kinds));
}

// RAR 2.9 PPMd blocks under the smallest model (1 MiB): deep contexts over text
// and binary data with the escape byte in it fill the model and restart it; a
// repeated period, predicted almost free, wraps the 4 MiB window in a few KiB.
void Rar29PpmInputs(Settings& s) {
  enum Shape { kText, kBinary, kPeriod };
  struct Case {
    const char* name;
    int order, esc;
    size_t size;
    Shape shape;
    uint64_t dict;
  } cases[] = {{"gen_rar29_ppm_text", 64, 2, 160 << 10, kText, 4u << 20},
               {"gen_rar29_ppm_binary", 6, 0x41, 48 << 10, kBinary, 4u << 20},
               {"gen_rar29_ppm_wrap", 4, 2, 5u << 20, kPeriod, 4u << 20}};
  const char* words[] = {"the ", "model ", "restarts ", "when ", "memory ", "runs ", "out, ", "and\n"};
  uint32_t x = 88172645u;
  for (const Case& c : cases) {
    Bytes data(c.size);
    for (size_t i = 0; i < data.size();) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      if (c.shape == kText) {
        for (const char* p = words[x % 8]; *p && i < data.size(); ++p) data[i++] = uint8_t(*p);
        if (x % 97 == 0 && i < data.size()) data[i++] = uint8_t(x >> 8);
      } else if (c.shape == kBinary) {
        data[i++] = uint8_t(x % 251 < 200 ? (x >> 8) & 0x47 : x >> 16);
      } else {
        data[i] = i < 997 ? uint8_t(x >> 8) : data[i - 997];
        ++i;
      }
    }
    const Bytes packed = rarlib::PpmEncodeBlockForTest(data.data(), data.size(), c.order, 0, c.esc);
    if (packed.empty()) continue;
    Bytes in = {2, DictSelector(c.dict)};
    fuzzdecoder::AppendMember(&in, uint32_t(data.size()), false, packed.data(), packed.size());
    std::printf("%s: %zu bytes packed into %zu\n", c.name, data.size(), packed.size());
    AddDecoderInput(s, c.name, in);
  }
}

void AddArchive(Settings& s, const std::string& name, const Bytes& b, bool with_modes) {
  if (WriteBytes(s.archives + "/" + name, b, s.archive_max)) ++s.n_archives;
  if (!with_modes || b.size() > 4096) return;
  // The same archive with a trailing byte naming each host mode family.
  for (uint8_t mode : {0x41, 0x0A, 0x1F, 0xAD}) {
    Bytes m = b;
    m.push_back(mode);
    if (WriteBytes(s.archives + "/" + name + ".mode" + std::to_string(mode), m, s.archive_max)) {
      ++s.n_archives;
    }
  }
}

// A joined volume set, once as it is and once with a trailing byte that has
// fuzz_host name the volumes the old way (.rar, .r00, ...), when the byte fits
// within the maximum length.
void AddVolumeSet(Settings& s, const std::string& name, Bytes joined) {
  AddArchive(s, name, joined, false);
  if (joined.size() >= s.archive_max) return;
  joined.push_back(0x01);
  AddArchive(s, name + ".oldnames", joined, false);
}

// Writer archives around real packed members: encrypted (data, and headers too),
// solid encrypted runs, and volume sets that split members.
void WriterArchives(Settings& s, const std::vector<Packed>& pool) {
  testsupport::RarPassword pw4{"password", {1, 2, 3, 4, 5, 6, 7, 8}};
  testsupport::RarPassword pw5{"password", Bytes(16, 0x5A)};
  int n = 0;
  for (const Packed& p : pool) {
    if (p.bytes.size() > 16384) continue;
    const bool rar5 = p.selector >= 3;
    const auto format = rar5 ? RarWriter::Format::kRar5 : RarWriter::Format::kRar4;
    auto entry = [&](const std::string& name, bool solid, bool encrypt) {
      RarEntry e;
      e.name = name;
      e.data = p.bytes;
      e.method = int(p.method - 0x30);
      e.unp_ver = int(p.unp_ver);
      e.rar5_algo = p.unp_ver == 70 ? 1 : 0;
      unsigned code = 0;
      while (code < (rar5 ? 15u : 6u) && (uint64_t(rar5 ? 128 : 64) << 10 << code) < p.dict_size) ++code;
      e.dict_code = code;
      e.unp_size = p.unp_size;
      e.crc = p.crc;
      e.solid = solid;
      if (encrypt) EncryptEntry(&e, format, rar5 ? pw5 : pw4);
      e.packed = e.packed ? *e.packed : p.bytes;
      return e;
    };
    const std::string stem = "writer_" + std::to_string(n++) + "_v" + std::to_string(p.unp_ver);
    {
      RarWriter w(format);
      w.Add(entry("enc.bin", false, true)).AddFile("plain.txt", "not encrypted");
      AddArchive(s, stem + "_encrypted.rar", w.Build(), true);
    }
    {
      RarWriter w(format);
      EncryptHeaders(&w, format, rar5 ? pw5 : pw4);
      w.Add(entry("hidden.bin", false, true)).AddFile("hidden.txt", "names hidden too");
      AddArchive(s, stem + "_headers.rar", w.Build(), true);
    }
    {
      RarWriter w(format);
      w.Solid().Add(entry("a.bin", false, true)).Add(entry("b.bin", true, true));
      AddArchive(s, stem + "_solid.rar", w.Build(), true);
    }
    {
      // A compressed stream between two members of a solid run.
      RarWriter w(format);
      RarEntry stream = entry("", false, false);
      stream.stream = ":..\\stream";
      w.Solid().Add(entry("a.bin", false, false)).Add(stream).Add(entry("b.bin", true, false));
      AddArchive(s, stem + "_stream.rar", w.Build(), true);
    }
    {
      RarWriter w(format);
      w.Add(entry("split.bin", false, false)).AddFile("tail.txt", "after the split member");
      const size_t part = std::max<size_t>(p.bytes.size() / 3, 1);
      Bytes joined;
      for (const Bytes& v : w.BuildVolumes(part)) joined.insert(joined.end(), v.begin(), v.end());
      AddVolumeSet(s, stem + "_volumes.rar", joined);
    }
    if (n >= 12) break;
  }
}

// Reads the corpus: plain archives one by one, volume sets joined in order.
void CorpusArchives(Settings& s, const std::string& dir, std::vector<Packed>* pool) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  static const std::regex kPart(R"((.*)\.part0*([0-9]+)\.rar)");
  static const std::regex kOld(R"((.*)\.(rar|r([0-9][0-9])))");
  std::map<std::string, std::map<int, std::string>> sets;
  for (const std::string& name : names) {
    if (name[0] == '.' || name.size() < 4) continue;
    const std::string ext = name.substr(name.size() - 3);
    if (ext == "tsv" || ext == ".md") continue;
    Bytes b;
    if (!testsupport::ReadFile(dir + "/" + name, &b)) continue;
    AddArchive(s, "corpus_" + name, b, false);
    std::vector<Packed> members = MembersOf(dir + "/" + name, b);
    DecoderRuns(s, members, "corpus_" + name);
    for (Packed& p : members) {
      if (p.selector >= 0 && pool->size() < 400) pool->push_back(std::move(p));
    }
    std::smatch m;
    if (std::regex_match(name, m, kPart)) {
      sets[m[1].str()][std::atoi(m[2].str().c_str())] = name;
    } else if (std::regex_match(name, m, kOld)) {
      sets[m[1].str()][m[3].matched ? std::atoi(m[3].str().c_str()) + 2 : 1] = name;
    }
  }
  for (const auto& set : sets) {
    if (set.second.size() < 2) continue;
    Bytes joined;
    for (const auto& vol : set.second) {
      Bytes b;
      if (testsupport::ReadFile(dir + "/" + vol.second, &b)) joined.insert(joined.end(), b.begin(), b.end());
    }
    AddVolumeSet(s, "volumes_" + set.first + ".rar", joined);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <archives-dir> <decoder-dir> <archive-max-len> <decoder-max-len> "
                 "[<corpus-dir>]\n", argv[0]);
    return 2;
  }
  Settings s;
  s.archives = argv[1];
  s.decoders = argv[2];
  s.archive_max = std::strtoul(argv[3], nullptr, 10);
  s.decoder_max = std::strtoul(argv[4], nullptr, 10);
  std::vector<Packed> pool;
  char scratch[] = "/tmp/arcunpack-starting-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  auto add_fixture = [&](const std::string& name, const Bytes& b) {
    AddArchive(s, name, b, true);
    const std::string path = std::string(scratch) + "/" + name;
    WriteBytes(path, b, b.size());
    DecoderRuns(s, MembersOf(path, b), name);
    unlink(path.c_str());
  };
  for (const auto& f : reliability::WriterFixtures()) add_fixture(f.name + ".rar", f.bytes);
  for (const auto& b : reliability::Bombs(64)) add_fixture(b.name + ".rar", b.bytes);
  rmdir(scratch);
  if (argc > 5) CorpusArchives(s, argv[5], &pool);
  WriterArchives(s, pool);
  AddDecoderInput(s, "gen_rar29_wrap", Rar29WrapInput());
  Rar29FilterInputs(s);
  Rar29PpmInputs(s);
  {
    // RAR 5 of unknown size in a 4 MiB dictionary, filled past its end.
    const Bytes bomb = reliability::Rar5BombStream(1200);
    Bytes in = {3, DictSelector(4u << 20)};
    fuzzdecoder::AppendMember(&in, fuzzdecoder::kUnknownSize, false, bomb.data(), bomb.size());
    AddDecoderInput(s, "gen_rar5_unknown_4m", in);
  }
  std::printf("%d archives, %d decoder inputs\n", s.n_archives, s.n_decoder);
  return 0;
}
