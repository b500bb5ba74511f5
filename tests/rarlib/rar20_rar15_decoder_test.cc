// RAR 2.0 and RAR 1.5 decoders on real packed streams cut out of corpus archives
// (LZ, multimedia, and a stream with a distance reaching before its start), and
// what they promise on bad input: exact output size, kBadData on truncated or
// over-declared data, kWriteError when the sink refuses, and a broken run that only
// a non-solid call repairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rarlib/unpack/decoder.h"
#include "tests/rarlib/decoder_test_util.h"
#include "tests/support/corpus.h"

namespace rarlib {
namespace {

using decodetest::MemSource;
using decodetest::VecSink;

using testsupport::Sha256Hex;

struct Stream {
  int version;
  const char* archive;
  size_t offset, packed, unpacked;
  const char* sha256;  // nullptr: the stream is bad data
  std::vector<uint8_t> data;
};

std::vector<Stream> LoadStreams() {
  std::vector<Stream> s = {
      {20, "junrar_BoatModernEnglish-regular-unpack20.rar", 73, 42551, 56464,
       "0aeeb3c12f01d7089ca83eb321d5a54673ba0e6011231f5bc1fa10102ea3d797", {}},
      {20, "junrar_BoatModernEnglish-audio-text-unpack20.rar", 73, 27902, 56464,
       "0aeeb3c12f01d7089ca83eb321d5a54673ba0e6011231f5bc1fa10102ea3d797", {}},
      {15, "junrar_void-dist-v15.rar", 42849, 99, 107,
       "ad43c21d4e68b2dcd345bf2dfe6f40082d1a54f8ba9e61b629ad5adcefa01ff1", {}},
      {15, "junrar_void-dist-v15.rar", 64, 42742, 56464, nullptr, {}},
  };
  for (Stream& x : s) {
    x.data = testsupport::CorpusSlice(x.archive, x.offset, x.packed);
    if (x.data.empty()) return {};
  }
  return s;
}

std::unique_ptr<Decoder> Make(int version) {
  std::unique_ptr<Decoder> d;
  DecoderParams p;
  p.version = version;
  p.dict_size = 1u << 20;
  EXPECT_EQ(CreateDecoder(p, &d), DecodeStatus::kOk);
  return d;
}

DecodeStatus DecodeAll(Decoder& d, const std::vector<uint8_t>& data, uint64_t size, bool solid,
                 VecSink* sink) {
  MemSource src(data);
  return d.Decode(src, size, solid, *sink);
}

TEST(OldDecoders, RealStreamsAndTheirFailures) {
  std::vector<Stream> streams = LoadStreams();
  if (streams.empty()) GTEST_SKIP() << "corpus not available at " << ARCUNPACK_CORPUS_DIR;
  for (const Stream& s : streams) {
    SCOPED_TRACE(std::string(s.archive) + " @" + std::to_string(s.offset));
    std::unique_ptr<Decoder> d = Make(s.version);
    VecSink sink;
    DecodeStatus st = DecodeAll(*d, s.data, s.unpacked, false, &sink);
    EXPECT_LE(sink.out.size(), s.unpacked);
    if (s.sha256 == nullptr) {
      EXPECT_EQ(st, DecodeStatus::kBadData);
      // The failed member breaks the run: a solid continuation is refused.
      VecSink again;
      EXPECT_EQ(DecodeAll(*d, s.data, s.unpacked, true, &again), DecodeStatus::kBadData);
      EXPECT_TRUE(again.out.empty());
      continue;
    }
    ASSERT_EQ(st, DecodeStatus::kOk);
    EXPECT_EQ(Sha256Hex(sink.out), s.sha256);

    // Truncated data, or a declared size beyond what the data holds: bad data,
    // never more than the declared size.
    std::vector<uint8_t> half(s.data.begin(), s.data.begin() + s.data.size() / 2);
    VecSink cut;
    EXPECT_EQ(DecodeAll(*d, half, s.unpacked, false, &cut), DecodeStatus::kBadData);
    EXPECT_LT(cut.out.size(), s.unpacked);
    VecSink longer;
    EXPECT_EQ(DecodeAll(*d, s.data, s.unpacked + 5000, false, &longer), DecodeStatus::kBadData);
    EXPECT_LE(longer.out.size(), s.unpacked + 5000);

    // A refusing sink stops the decoder.
    VecSink refusing(s.unpacked / 3);
    if (s.unpacked > 1000) {
      EXPECT_EQ(DecodeAll(*d, s.data, s.unpacked, false, &refusing), DecodeStatus::kWriteError);
    }
    // A non-solid call after the failures starts afresh and decodes right.
    VecSink fresh;
    ASSERT_EQ(DecodeAll(*d, s.data, s.unpacked, false, &fresh), DecodeStatus::kOk);
    EXPECT_EQ(fresh.out, sink.out);
  }
}

TEST(OldDecoders, DamagedStreamsStayInBounds) {
  std::vector<Stream> streams = LoadStreams();
  if (streams.empty()) GTEST_SKIP() << "corpus not available";
  uint32_t x = 2463534242u;
  for (const Stream& s : streams) {
    std::unique_ptr<Decoder> d = Make(s.version);
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> bad = s.data;
      for (int k = 0; k < 1 + round % 4; ++k) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bad[x % bad.size()] ^= static_cast<uint8_t>(1 + (x >> 24) % 255);
      }
      VecSink sink;
      DecodeStatus st = DecodeAll(*d, bad, s.unpacked, false, &sink);
      ASSERT_TRUE(st == DecodeStatus::kOk || st == DecodeStatus::kBadData) << static_cast<int>(st);
      ASSERT_EQ(sink.out.size() == s.unpacked, st == DecodeStatus::kOk);
    }
  }
}

// MSB-first bit writer for hand-made RAR 2.0 streams.
struct Bits {
  std::vector<uint8_t> bytes;
  int used = 8;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - used++));
    }
  }
};

// An LZ table read (tables not kept) whose main table has two codes of length 1:
// `literal` ("0") and the table switch 269 ("1"); all else empty. Level code:
// 18 = "0" (zero run), 0 = "10", 1 = "11".
void PutTables20(Bits* b, int literal) {
  b->Put(0, 1);  // LZ
  b->Put(0, 1);  // old lengths start from zero
  for (int sym = 0; sym < 19; ++sym) b->Put(sym == 18 ? 1 : (sym <= 1 ? 2 : 0), 4);
  auto zeros = [b](int n) {
    for (; n > 0;) {
      int k = n > 138 ? 138 : n;
      if (n - k != 0 && n - k < 11) k = n - 11;
      b->Put(0, 1);
      b->Put(static_cast<uint32_t>(k - 11), 7);
      n -= k;
    }
  };
  zeros(literal);
  b->Put(3, 2);
  zeros(269 - literal - 1);
  b->Put(3, 2);
  zeros(374 - 270);
}

// A table switch right after a member's last byte belongs to the next solid
// member: the next member decodes with the new tables and reads none itself.
TEST(OldDecoders, TrailingTableSwitchCarriesIntoTheNextSolidMember) {
  Bits first;
  PutTables20(&first, 'A');
  first.Put(0, 10);  // "AAAAAAAAAA"
  first.Put(1, 1);   // table switch after the end
  PutTables20(&first, 'B');
  first.bytes.resize(first.bytes.size() + 8, 0);
  Bits second;
  second.Put(0, 6);  // "BBBBBB" with the carried tables
  second.bytes.resize(second.bytes.size() + 8, 0);

  std::unique_ptr<Decoder> d = Make(20);
  VecSink a, b;
  ASSERT_EQ(DecodeAll(*d, first.bytes, 10, false, &a), DecodeStatus::kOk);
  EXPECT_EQ(std::string(a.out.begin(), a.out.end()), "AAAAAAAAAA");
  ASSERT_EQ(DecodeAll(*d, second.bytes, 6, true, &b), DecodeStatus::kOk);
  EXPECT_EQ(std::string(b.out.begin(), b.out.end()), "BBBBBB");
  // Without the switch the second member continues with the first tables.
  Bits plain;
  PutTables20(&plain, 'A');
  plain.Put(0, 10);
  plain.bytes.resize(plain.bytes.size() + 8, 0);
  VecSink c, e;
  ASSERT_EQ(DecodeAll(*d, plain.bytes, 10, false, &c), DecodeStatus::kOk);
  ASSERT_EQ(DecodeAll(*d, second.bytes, 6, true, &e), DecodeStatus::kOk);
  EXPECT_EQ(std::string(e.out.begin(), e.out.end()), "AAAAAA");
}

// Writes RAR 2.0 LZ streams whose tables give every symbol a fixed-width code
// (main 9 bits, distance 6, repeat length 5), so a symbol's code is its number,
// and keeps the output the decoder must produce.
class Lz20Writer {
 public:
  Lz20Writer() {
    b_.Put(0, 1);  // LZ
    b_.Put(0, 1);  // old lengths start from zero
    for (int sym = 0; sym < 19; ++sym) b_.Put(5, 4);  // level symbol s has the code s
    auto lengths = [this](int n, uint32_t len) {
      for (int i = 0; i < n; ++i) b_.Put(len, 5);
    };
    lengths(298, 9);
    lengths(48, 6);
    lengths(28, 5);
  }
  void Literal(uint8_t c) {
    b_.Put(c, 9);
    out.push_back(c);
  }
  // A match of 3..258 bytes before the distance bonus (+1 from 0x2000, +2 from
  // 0x40000).
  void Match(uint32_t len, uint32_t dist) {
    static const uint8_t kLBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                       2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static const uint8_t kLBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                       24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
    int ls = 27;
    while (kLBase[ls] > len - 3) --ls;
    b_.Put(270 + static_cast<uint32_t>(ls), 9);
    b_.Put(len - 3 - kLBase[ls], kLBits[ls]);
    static const uint8_t kPerBits[17] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14};
    uint32_t base = 0, slot = 0;
    for (int bits = 0; bits < 17; ++bits) {
      for (int k = 0; k < kPerBits[bits]; ++k, ++slot) {
        if (dist - 1 < base + (1u << bits)) {
          b_.Put(slot, 6);
          b_.Put(dist - 1 - base, bits);
          Copy(len + (dist >= 0x2000) + (dist >= 0x40000), dist);
          return;
        }
        base += 1u << bits;
      }
    }
    ADD_FAILURE() << "distance " << dist;
  }
  // The last match again (symbol 256).
  void Again() {
    b_.Put(256, 9);
    Copy(last_len_, last_dist_);
  }
  // The packed bytes, with room for the decoder's look-ahead.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> p = b_.bytes;
    p.resize(p.size() + 8, 0);
    return p;
  }
  std::vector<uint8_t> out;

 private:
  void Copy(uint32_t len, uint32_t dist) {
    for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
    last_len_ = len;
    last_dist_ = dist;
  }
  Bits b_;
  uint32_t last_len_ = 0, last_dist_ = 0;
};

// Matches that reach back the whole window but a few bytes, started a few bytes
// before the window's end: the source begins just after the destination, and
// either range may cross the end.
TEST(OldDecoders, Rar20MatchesReachingBackTheWholeWindowNearItsEnd) {
  const uint32_t kWindow = 64 << 10;
  struct Case {
    uint32_t before_end;  // the match starts this many bytes before the window's end
    uint32_t short_of;    // distance = window - short_of
    uint32_t length;      // before the bonus of 1 for the far distance
  };
  const Case cases[] = {{300, 1, 200}, {300, 150, 200}, {100, 1, 200}, {250, 60, 200},
                        {1, 0, 50},    {0, 7, 258}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before_end << " before the end, " << c.short_of
                                    << " short, length " << c.length);
    Lz20Writer w;
    for (int i = 0; i < 1000; ++i) w.Literal(static_cast<uint8_t>(i * 131 + (i >> 4)));
    const size_t start = 2 * size_t{kWindow} - c.before_end;  // in the second lap
    w.Match(258, 1000);
    while (w.out.size() + 258 <= start) w.Again();
    while (w.out.size() < start) w.Literal(static_cast<uint8_t>(w.out.size()));
    w.Match(c.length, kWindow - c.short_of);
    for (char ch : std::string("end")) w.Literal(static_cast<uint8_t>(ch));
    DecoderParams p;
    p.version = 20;
    p.dict_size = kWindow;
    std::unique_ptr<Decoder> d;
    ASSERT_EQ(CreateDecoder(p, &d), DecodeStatus::kOk);
    VecSink sink;
    ASSERT_EQ(DecodeAll(*d, w.Bytes(), w.out.size(), false, &sink), DecodeStatus::kOk);
    ASSERT_EQ(sink.out.size(), w.out.size());
    EXPECT_TRUE(sink.out == w.out);
  }
}

TEST(OldDecoders, EmptyMemberReadsNothingAndKeepsTheRun) {
  for (int version : {13, 15, 20, 26}) {
    std::unique_ptr<Decoder> d = Make(version);
    std::vector<uint8_t> none;
    VecSink sink;
    EXPECT_EQ(DecodeAll(*d, none, 0, false, &sink), DecodeStatus::kOk);
    EXPECT_EQ(DecodeAll(*d, none, 0, true, &sink), DecodeStatus::kOk);
    EXPECT_TRUE(sink.out.empty());
  }
}

}  // namespace
}  // namespace rarlib
