// The LZ window and its match copy against a byte-at-a-time model: every
// distance, length and window position over small windows (a power of two and
// not), the distances it refuses, reading back, shrinking the run and growing
// the window; and the RAR 1.5 / 2.0 member output built on it.
#include "rarlib/unpack/lz_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rarlib/legacy/member_output.h"
#include "tests/rarlib/decoder_test_util.h"

namespace rarlib {
namespace {

using Bytes = std::vector<uint8_t>;

// The run's first `n` bytes: distinct enough that a wrong source shows.
Bytes Fill(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (uint8_t& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// What the window must hold: the last min(run, size) bytes of the run.
Bytes Tail(const Bytes& run, size_t size) {
  size_t n = run.size() < size ? run.size() : size;
  return Bytes(run.end() - static_cast<std::ptrdiff_t>(n), run.end());
}

Bytes Contents(const LzWindow& w) {
  uint64_t pos = w.position();
  size_t n = static_cast<size_t>(pos < w.size() ? pos : w.size());
  Bytes out(n);
  w.CopyOut(pos - n, n, out.data());
  return out;
}

// Every (start position, distance, length) over one small window, including
// the source lying just after the destination and both ranges crossing the end.
TEST(LzWindow, EveryDistanceLengthAndPositionMatchesByteAtATimeCopy) {
  for (size_t size : {size_t{16}, size_t{24}}) {
    const Bytes fill = Fill(3 * size);
    for (size_t start = 1; start < 3 * size; ++start) {
      for (size_t dist = 1; dist <= size; ++dist) {
        if (dist > start) continue;
        for (size_t len = 0; len <= 2 * size + 3; ++len) {
          LzWindow w;
          ASSERT_TRUE(w.Resize(size));
          for (size_t i = 0; i < start; ++i) w.Put(fill[i]);
          Bytes run(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(start));
          ASSERT_TRUE(w.Copy(len, dist));
          for (size_t i = 0; i < len; ++i) run.push_back(run[run.size() - dist]);
          ASSERT_EQ(w.position(), run.size());
          ASSERT_EQ(Contents(w), Tail(run, size))
              << "size " << size << " start " << start << " dist " << dist << " len " << len;
          // The write end goes on from the right slot.
          w.Put(0xA5);
          run.push_back(0xA5);
          ASSERT_EQ(Contents(w), Tail(run, size));
        }
      }
    }
  }
}

// The cursor a hot loop works on gives the same result as the window's own calls.
TEST(LzWindow, CursorTakenAndGivenBackContinuesTheRun) {
  LzWindow a, b;
  ASSERT_TRUE(a.Resize(24));
  ASSERT_TRUE(b.Resize(24));
  const Bytes fill = Fill(40);
  for (uint8_t c : fill) {
    a.Put(c);
    b.Put(c);
  }
  LzWindow::Cursor c = b.Take();
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(a.Copy(7, 23 - static_cast<uint64_t>(i % 5)));
    ASSERT_TRUE(c.Copy(7, 23 - static_cast<uint64_t>(i % 5)));
    a.Put(static_cast<uint8_t>(i));
    c.Put(static_cast<uint8_t>(i));
  }
  b.Give(c);
  EXPECT_EQ(a.position(), b.position());
  EXPECT_EQ(Contents(a), Contents(b));
}

TEST(LzWindow, RefusesDistancesOutsideTheRunOrTheWindow) {
  LzWindow w;
  ASSERT_TRUE(w.Resize(16));
  EXPECT_FALSE(w.Copy(4, 1)) << "nothing to copy from yet";
  for (int i = 0; i < 10; ++i) w.Put(static_cast<uint8_t>(i));
  EXPECT_FALSE(w.Copy(4, 0));
  EXPECT_FALSE(w.Copy(4, 11)) << "before the run's first byte";
  EXPECT_TRUE(w.Copy(0, 10));
  for (int i = 0; i < 40; ++i) w.Put(static_cast<uint8_t>(i));
  EXPECT_FALSE(w.Copy(4, 17)) << "beyond the window";
  EXPECT_FALSE(w.Copy(4, UINT64_MAX));
  EXPECT_EQ(w.position(), 50u) << "a refused copy writes nothing";
  EXPECT_TRUE(w.Copy(4, 16));
}

TEST(LzWindow, ReadsBackAcrossTheEndAndTakesBytesBack) {
  LzWindow w;
  ASSERT_TRUE(w.Resize(24));
  const Bytes fill = Fill(70);
  for (uint8_t c : fill) w.Put(c);
  // Span stops at the buffer's end; successive spans give the bytes in order.
  Bytes got;
  for (uint64_t from = 50; from < 70;) {
    size_t n;
    const uint8_t* p = w.Span(from, 70, &n);
    ASSERT_GT(n, 0u);
    got.insert(got.end(), p, p + n);
    from += n;
  }
  EXPECT_EQ(got, Bytes(fill.begin() + 50, fill.end()));
  // Unput across the buffer's end: position 72 is index 0, 69 is index 21.
  w.Put(fill[0]);
  w.Put(fill[1]);
  w.Unput(3);
  EXPECT_EQ(w.position(), 69u);
  Bytes back(21);
  w.CopyOut(48, back.size(), back.data());
  EXPECT_EQ(back, Bytes(fill.begin() + 48, fill.begin() + 69));
  w.Put(0x11);
  EXPECT_EQ(Contents(w).back(), 0x11);
  EXPECT_EQ(w.position(), 70u);
}

TEST(LzWindow, GrowsInPlaceOnlyBeforeTheRunFillsIt) {
  LzWindow w;
  ASSERT_TRUE(w.Resize(16));
  const Bytes fill = Fill(40);
  for (size_t i = 0; i < 10; ++i) w.Put(fill[i]);
  ASSERT_TRUE(w.Resize(32));
  for (size_t i = 10; i < 40; ++i) w.Put(fill[i]);
  EXPECT_EQ(Contents(w), Tail(fill, 32));
  EXPECT_FALSE(w.Resize(64)) << "the run has wrapped: its bytes cannot stay in place";
  EXPECT_EQ(w.size(), 32u);
  w.ResetRun();
  EXPECT_TRUE(w.Resize(64));
  EXPECT_FALSE(w.Copy(1, 1));
}

// Windows of 2 MiB and more on huge pages move to a new buffer as they grow or
// shrink: the run's bytes must come along, at the window's start and end.
TEST(LzWindow, HugePageWindowsKeepTheRunWhenResized) {
  LzWindow w;
  ASSERT_TRUE(w.Resize(1 << 20, true));
  const Bytes fill = Fill(5 << 20);
  size_t at = 0;
  for (size_t size : {size_t{3} << 20, (size_t{4} << 20) + 4097, size_t{5} << 20}) {
    while (at < (size_t{1} << 20) - 1) w.Put(fill[at++]);
    ASSERT_TRUE(w.Resize(size, true)) << size;
    ASSERT_EQ(w.size(), size);
    Bytes back(at);
    w.CopyOut(0, at, back.data());
    ASSERT_EQ(back, Bytes(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  while (at < fill.size()) w.Put(fill[at++]);
  ASSERT_TRUE(w.Copy(3, fill.size()));  // the run's first bytes, from the window's start
  EXPECT_EQ(Contents(w).back(), fill[2]);
}

// The RAR 1.5 / 2.0 output: a match that crosses the member's end is cut there,
// and the member's bytes reach the sink whole, across the window's end, with a
// match whose source lies just after its destination.
TEST(MemberOutput, CutsAtTheMemberEndAndDeliversAcrossTheWrap) {
  const uint32_t kSize = 64 << 10;
  MemberOutput out;
  ASSERT_TRUE(out.Allocate(kSize));
  decodetest::VecSink sink;
  const uint64_t declared = 2 * kSize + 100;
  ASSERT_TRUE(out.BeginMember(&sink, declared));
  const Bytes fill = Fill(kSize);
  Bytes want;
  for (uint8_t c : fill) {
    out.Put(c);
    want.push_back(c);
    ASSERT_TRUE(out.Flush(false));
  }
  // Up to 30 bytes before the window's end, then matches reaching back the
  // window minus 1..3 bytes: their sources start just after the destination.
  auto copy = [&](uint32_t len, uint32_t dist) {
    ASSERT_TRUE(out.Copy(len, dist));
    for (uint32_t i = 0; i < len && want.size() < declared; ++i) {
      want.push_back(want[want.size() - dist]);
    }
    ASSERT_TRUE(out.Flush(false));
  };
  while (want.size() + 200 <= 2 * kSize - 30) copy(200, 1000);
  copy(static_cast<uint32_t>(2 * kSize - 30 - want.size()), 1000);
  for (uint32_t k : {1u, 2u, 3u}) copy(40, kSize - k);
  copy(kSize, kSize);  // the window's full reach, cut at the member's end
  EXPECT_TRUE(out.Done());
  EXPECT_EQ(out.Position(), declared);
  out.Put(0xEE);  // past the end: dropped
  EXPECT_TRUE(out.Copy(10, 5));
  EXPECT_FALSE(out.Copy(10, kSize + 1)) << "still checked at the end";
  ASSERT_TRUE(out.Flush(true));
  EXPECT_EQ(sink.out.size(), declared);
  EXPECT_TRUE(sink.out == want);
}

}  // namespace
}  // namespace rarlib
