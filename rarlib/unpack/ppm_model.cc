// PPMd variant H as RAR 2.9 uses it: the context model, on the heap of a
// PpmSubAllocator and driven by a PpmRangeDecoder.
//
// Every heap reference the model follows is checked (see ppm_suballoc.h): a
// context must lie above the text area and inside the heap, a state array inside
// the buffer, and a reference that does not sets the sticky fault, after which
// the current symbol is bad data. Hostile input can never make the model touch
// memory it does not own, nor loop: chain walks are bounded.
#include "rarlib/unpack/ppm_model.h"

#include <cstring>
#include <vector>

#include "rarlib/fuzzing.h"
#include "rarlib/unpack/ppm_range_decoder.h"
#include "rarlib/unpack/ppm_suballoc.h"
#include "rarlib/unpack/ppm_test_encoder.h"

namespace rarlib {
namespace {

// Decodes one byte per DecodeChar call with a context model kept on the PpmSubAllocator heap.
// StartBlock reads a block header and, when it asks for a new model, sizes the heap and calls
// RestartModel. DecodeChar starts at min_ctx with DecodeSymbol1 or DecodeBinSymbol; on an escape
// it climbs the suffix chain and calls DecodeSymbol2, skipping symbols already excluded through
// char_mask, whose marks go stale when esc_count moves on. UpdateModel and CreateSuccessors then
// add the symbol to the contexts it passed and move min_ctx and max_ctx, and Rescale halves
// frequencies that grow too large. The test encoder runs the same DecodeChar with `target` set.
constexpr int kMaxOrder = 64;
constexpr int kPeriodBits = 7;
// Equal to 1 << kPeriodBits; DecodeBinSymbol adds it to a binary probability on a hit.
constexpr uint32_t kInterval = 1u << 7;
// The total against which bin_summ probabilities are measured: a hit takes [0, p) and a miss takes
// [p, kBinScale).
constexpr uint32_t kBinScale = PpmRangeDecoder::kBinScale;
// A state frequency above this triggers Rescale. UpdateModel uses kMaxFreq / 4 = 31 as the limit
// below which a suffix's state is raised, and caps that raise below kMaxFreq - 9 = 115.
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kUnit = PpmSubAllocator::kUnit;
constexpr uint32_t kHeapBase = PpmSubAllocator::kHeapBase;
// StartModel sizes the heap as (mb + 1) of these.
constexpr uint32_t kMiB = 1u << 20;
// Chain walks are bounded by the deepest possible context chain plus slack.
constexpr int kMaxChain = 4 * kMaxOrder + 8;

// RestartModel divides entry k by i + 2 for frequency row i and subtracts the result from
// kBinScale to set the starting probabilities.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by a binary probability shifted right by 10; the value becomes init_esc, which
// UpdateModel adds when a one-state context gains its second state.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Lookup tables that MakeTables builds at compile time.
struct Tables {
  uint8_t ns2indx[256];
  uint8_t ns2bsindx[256];
  uint8_t hb2flag[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  t.ns2indx[0] = 0;
  t.ns2indx[1] = 1;
  t.ns2indx[2] = 2;
  // After 0, 1 and 2, each class value covers one more count than the previous one: 3 for count 3,
  // 4 for 4-5, 5 for 6-8 and 6 for 9-12, up to 24, as the static_assert below checks.
  for (int k = 3, v = 3, step = 1, left = 1; k < 256; ++k) {
    t.ns2indx[k] = static_cast<uint8_t>(v);
    if (--left == 0) {
      ++v;
      left = ++step;
    }
  }
  // Indexed by a suffix's state count minus one in DecodeBinSymbol: 0 for one state, 2 for two, 4
  // for 3 to 11 and 6 above that.
  t.ns2bsindx[0] = 0;
  t.ns2bsindx[1] = 2;
  for (int k = 2; k < 11; ++k) t.ns2bsindx[k] = 4;
  for (int k = 11; k < 256; ++k) t.ns2bsindx[k] = 6;
  // Gives 8 for symbols from 0x40 on, which moves SEE and binary-probability lookups into their
  // upper column group.
  for (int k = 0; k < 256; ++k) t.hb2flag[k] = k < 0x40 ? 0 : 8;
  return t;
}

constexpr Tables kT = MakeTables();
static_assert(kT.ns2indx[3] == 3 && kT.ns2indx[4] == 4 && kT.ns2indx[6] == 5 &&
                  kT.ns2indx[9] == 6 && kT.ns2indx[233] == 23 && kT.ns2indx[234] == 24 &&
                  kT.ns2indx[255] == 24,
              "context-size classes");

// Secondary escape estimation cell.
struct See {
  // summ holds a running escape estimate scaled by 2^shift, and count is the number of Updates
  // left before shift grows.
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
  // Returns summ >> shift and takes that amount out of summ, but never returns 0: with summ 80 and
  // shift 3 it returns 10 and leaves 70.
  uint32_t Mean() {
    uint32_t r = summ >> shift;
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  // Only while shift < kPeriodBits: when count reaches zero, summ doubles and count restarts at 3
  // << shift before shift rises. From shift 3 this gives count 24 and shift 4.
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ * 2);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

// A state is 6 bytes: symbol, freq, successor. A context is one unit: NumStats (2),
// SummFreq (2) and Stats (4) - or the single state over those 6 bytes - then Suffix.
constexpr uint32_t kStateSize = 6;

// The whole model; PpmModel's implementation and the test encoder both drive it.
struct PpmCore {
  PpmSubAllocator heap;
  PpmRangeDecoder rc;

  // Cleared by Fail and by a bad block header. DecodeChar refuses to run until StartModel succeeds
  // again.
  bool model_ok = false;
  bool no_memory = false;  // the last block's model could not be allocated
  int max_order = 0;
  // min_ctx is where decoding starts and max_ctx the context the last symbol started from. found
  // is the state just decoded, or 0 after an escape.
  uint32_t min_ctx = 0, max_ctx = 0, found = 0;
  // order_fall rises with each escape to a suffix and falls in UpdateModel. run_length starts at
  // init_rl, which is negative, and its sign selects a bin_summ column through (run_length >> 26)
  // & 0x20.
  int order_fall = 0, run_length = 0, init_rl = 0, prev_success = 0;
  uint32_t num_masked = 0, init_esc = 0, hi_bits_flag = 0;
  uint8_t esc_count = 1;
  // A symbol is masked when its entry equals esc_count, so moving esc_count on unmasks every
  // symbol without a clear.
  uint8_t char_mask[256] = {};
  // Rows are one-state frequencies minus one (1..128); columns come from the index DecodeBinSymbol
  // builds.
  uint16_t bin_summ[128][64] = {};
  // Rows are ns2indx classes of the unmasked count; columns 0..15 come from three flags plus
  // hi_bits_flag.
  See see[25][16] = {};
  See dummy_see = {};

  // Encoding (test fixtures only): the symbol to code instead of reading one.
  int target = -1;

  // Context fields.
  uint32_t NumStats(uint32_t c) { return heap.U16(c); }
  void SetNumStats(uint32_t c, uint32_t v) { heap.SetU16(c, v); }
  uint32_t SummFreq(uint32_t c) { return heap.U16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { heap.SetU16(c + 2, v); }
  uint32_t Stats(uint32_t c) { return heap.U32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { heap.SetU32(c + 4, v); }
  uint32_t Suffix(uint32_t c) { return heap.U32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { heap.SetU32(c + 8, v); }
  // A one-state context keeps its state inline: symbol at c+2, frequency at c+3 and successor at
  // c+4, over SummFreq and Stats.
  static uint32_t OneState(uint32_t c) { return c + 2; }
  // State fields.
  uint32_t Sym(uint32_t s) { return heap.U8(s); }
  uint32_t Freq(uint32_t s) { return heap.U8(s + 1); }
  void SetFreq(uint32_t s, uint32_t v) { heap.SetU8(s + 1, static_cast<uint8_t>(v)); }
  uint32_t Succ(uint32_t s) { return heap.U32(s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { heap.SetU32(s + 2, v); }
  void SetState(uint32_t s, uint32_t sym, uint32_t freq, uint32_t succ) {
    heap.SetU8(s, static_cast<uint8_t>(sym));
    heap.SetU8(s + 1, static_cast<uint8_t>(freq));
    heap.SetU32(s + 2, succ);
  }
  // Swaps the whole 6-byte states, successors included.
  void SwapStates(uint32_t a, uint32_t b) { heap.Swap(a, b, kStateSize); }

  // A context reference must lie above the text area and inside the heap.
  bool IsCtx(uint32_t r) {
    // The unit starting at r must also end inside the heap, hence heap_end() - kUnit. The fault is
    // sticky, so callers may keep going and test heap.fault once.
    if (r <= heap.text || r < kHeapBase || r > heap.heap_end() - kUnit) {
      heap.fault = true;
      return false;
    }
    return true;
  }
  // Finds the state for `sym` among the `n` states at `stats`; 0 (and a fault) if
  // the model is inconsistent.
  uint32_t FindState(uint32_t stats, uint32_t n, uint32_t sym) {
    // Both a bad count or range and a symbol that is absent set the fault.
    if (n <= 256 && heap.Ok(stats, n * kStateSize)) {
      const uint8_t* p = heap.mem + stats;
      for (uint32_t j = 0; j < n; ++j, p += kStateSize)
        if (*p == sym) return stats + j * kStateSize;
    }
    heap.fault = true;
    return 0;
  }

  // ---- model updates and symbol decoding ----
  void RestartModel() {
    std::memset(char_mask, 0, sizeof(char_mask));
    esc_count = 1;
    heap.Restart();
    // For max_order 6 this gives -7; max_order 20 gives -13.
    init_rl = -(max_order < 12 ? max_order : 12) - 1;
    run_length = init_rl;
    prev_success = 0;
    order_fall = max_order;
    // The root holds all 256 symbols at frequency 1, and its SummFreq is one more than their sum.
    uint32_t root = heap.AllocContext();
    SetNumStats(root, 256);
    SetSummFreq(root, 257);
    SetSuffix(root, 0);
    // Each unit holds two 6-byte states, which is also what Rescale's (n + 1) >> 1 unit count
    // assumes.
    uint32_t stats = heap.AllocUnits(128);
    SetStats(root, stats);
    for (uint32_t i = 0; i < 256; ++i) SetState(stats + i * kStateSize, i, 1, 0);
    min_ctx = max_ctx = root;
    found = stats;
    // Within a row, column k + m gets the same value for every m in 0, 8, ..., 56, so each of the
    // eight initial values fills eight columns.
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 64; m += 8)
          bin_summ[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    // The starting summ for class i is (5i + 10) << 3: 80 for class 0, where the first Mean
    // returns 10.
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 16; ++k) see[i][k] = See{static_cast<uint16_t>((5 * i + 10) << 3), 3, 4};
    // Used for 256-state contexts. DecodeSymbol2 never calls Mean on it, and its shift of
    // kPeriodBits stops Update from changing it.
    dummy_see = See{0, kPeriodBits, 64};
  }

  void ClearMask() {
    // Only when the 8-bit counter wraps to 0 are the stale marks cleared for real, so that an old
    // mark cannot match again.
    if (++esc_count == 0) {
      std::memset(char_mask, 0, sizeof(char_mask));
      esc_count = 1;
    }
  }

  // Moves found to the front and adds 4 to it, halves every frequency, sorts them again in
  // descending order and drops the states that fall to 0. SummFreq is rebuilt from the new sum
  // plus the halved escape mass.
  void Rescale(uint32_t c) {
    uint32_t n0 = NumStats(c);
    uint32_t stats = Stats(c);
    // found must be a state boundary inside this context's array; otherwise nothing changes and
    // the fault is set.
    if (n0 < 2 || n0 > 256 || found < stats || found >= stats + n0 * kStateSize ||
        (found - stats) % kStateSize != 0) {
      heap.fault = true;
      return;
    }
    // Walks found to the first slot by adjacent swaps, shifting the states that were ahead of it
    // back by one.
    for (uint32_t p = found; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
    uint32_t f0 = Freq(stats) + 4;
    SetSummFreq(c, SummFreq(c) + 4);
    // esc starts as SummFreq minus the first frequency, and the loop subtracts each other old
    // frequency, leaving the escape mass.
    int esc = static_cast<int>(SummFreq(c)) - static_cast<int>(f0);
    uint32_t a = order_fall != 0;
    // Halving rounds up while order_fall != 0: frequency 7 becomes 4, or 3 when order_fall is 0.
    f0 = (f0 + a) >> 1;
    SetFreq(stats, f0);
    uint32_t sum = f0;
    for (uint32_t j = 1; j < n0; ++j) {
      uint32_t s = stats + j * kStateSize;
      uint32_t f = Freq(s);
      esc -= static_cast<int>(f);
      f = (f + a) >> 1;
      SetFreq(s, f);
      sum += f;
      // An insertion step: the state moves back over every state with a smaller frequency, which
      // keeps the array in descending order.
      if (f > Freq(s - kStateSize)) {
        uint8_t tmp[kStateSize];
        if (!heap.Ok(s, kStateSize)) return;
        std::memcpy(tmp, heap.mem + s, kStateSize);
        uint32_t k = j;
        do {
          heap.Move(stats + k * kStateSize, stats + (k - 1) * kStateSize, kStateSize);
          --k;
        } while (k > 0 && f > Freq(stats + (k - 1) * kStateSize));
        if (heap.Ok(stats + k * kStateSize, kStateSize))
          std::memcpy(heap.mem + stats + k * kStateSize, tmp, kStateSize);
      }
    }
    // Sorting put the zeros last. The run of z zeros is counted, its mass goes to the escape, and
    // those states are dropped.
    if (Freq(stats + (n0 - 1) * kStateSize) == 0) {
      uint32_t z = 0;
      while (z < n0 && Freq(stats + (n0 - 1 - z) * kStateSize) == 0) ++z;
      esc += static_cast<int>(z);
      uint32_t n = n0 - z;
      SetNumStats(c, n);
      // A single survivor moves inline and its array is freed. Frequency and escape halve together
      // until esc <= 1: frequency 10 with esc 5 becomes 5 and 2, then 3 and 1.
      if (n == 1) {
        uint32_t sym = Sym(stats), freq = Freq(stats), succ = Succ(stats);
        do {
          freq -= freq >> 1;
          esc >>= 1;
        } while (esc > 1);
        heap.FreeUnits(stats, (n0 + 1) >> 1);
        SetState(OneState(c), sym, freq, succ);
        found = OneState(c);
        return;
      }
    }
    // Halves the escape, rounding up.
    esc -= esc >> 1;
    SetSummFreq(c, sum + static_cast<uint32_t>(esc));
    uint32_t n = NumStats(c);
    // Nine states use 5 units; if six remain they need 3, so the array shrinks.
    uint32_t old_units = (n0 + 1) >> 1, new_units = (n + 1) >> 1;
    if (old_units != new_units) SetStats(c, heap.ShrinkUnits(stats, old_units, new_units));
    found = Stats(c);
  }

  // Returns the new context, or 0 when the model must restart.
  uint32_t CreateSuccessors(bool skip) {
    // Collects the states, along the suffix chain, whose successor is still the same text position
    // `up`, stopping at the first suffix whose state for the symbol leads elsewhere. It then
    // builds a one-state context for each collected state.
    uint32_t c = min_ctx;
    uint32_t up = Succ(found);
    uint32_t fsym = Sym(found);
    uint32_t list[kMaxOrder + 1];
    int nlist = 0;
    // With skip, found gets its successor from the caller, so only the suffixes' states are
    // collected.
    if (!skip) list[nlist++] = found;
    for (uint32_t sfx = Suffix(c); sfx != 0 && !heap.fault; sfx = heap.Ld32(c + 8)) {
      c = sfx;
      if (!IsCtx(c)) return 0;
      const uint32_t ns = heap.Ld16(c);
      // A found state lies in a checked array; the one state lies in the context.
      uint32_t s = ns != 1 ? FindState(heap.Ld32(c + 4), ns, fsym) : OneState(c);
      if (heap.fault) return 0;
      const uint32_t succ = heap.Ld32(s + 2);
      if (succ != up) {
        c = succ;
        break;
      }
      // list has room for kMaxOrder + 1 states; a longer chain counts as a fault.
      if (nlist > kMaxOrder) {
        heap.fault = true;
        return 0;
      }
      list[nlist++] = s;
    }
    // Nothing to extend: c is the suffix whose state already had a real successor.
    if (nlist == 0) return c;
    if (up < kHeapBase || up >= heap.heap_end()) {
      heap.fault = true;
      return 0;
    }
    // The byte at `up` in the text area is the symbol that followed, and the next text position
    // becomes the new states' successor.
    uint32_t nsym = heap.U8(up);
    uint32_t nsucc = up + 1;
    uint32_t nfreq;
    if (c <= heap.text) return 0;  // restart
    if (!IsCtx(c)) return 0;
    if (NumStats(c) != 1) {
      uint32_t s = FindState(Stats(c), NumStats(c), nsym);
      if (heap.fault) return 0;
      // Estimates the new state's frequency from the symbol's share of c. With cf = 10 and s0 = 4,
      // 2cf > s0, so nfreq = 1 + 31 / 8 = 4.
      uint32_t cf = Freq(s) - 1;
      uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
      if (2 * cf <= s0) {
        nfreq = 1 + (5 * cf > s0 ? 1 : 0);
      } else {
        if (s0 == 0) {
          heap.fault = true;
          return 0;
        }
        nfreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
      }
    } else {
      nfreq = Freq(OneState(c));
    }
    // Builds from the shortest collected order up: each new context has suffix c, and the state
    // popped from the list now leads to it. The last context built, the longest, is returned.
    while (nlist > 0) {
      uint32_t c2 = heap.AllocContext();
      // An allocation failure returns 0 without a fault, which the callers treat as a restart.
      if (c2 == 0 || !heap.Ok(c2, kUnit)) return 0;
      heap.St16(c2, 1);
      heap.mem[c2 + 2] = static_cast<uint8_t>(nsym);
      heap.mem[c2 + 3] = static_cast<uint8_t>(nfreq);
      heap.St32(c2 + 4, nsucc);
      heap.St32(c2 + 8, c);
      SetSucc(list[--nlist], c2);
      c = c2;
    }
    return c;
  }

  // Returns false when the model must restart.
  bool UpdateModel() {
    // The found state's fields are read once up front; if it is out of bounds they stay 0.
    uint32_t fs_sym = 0, fs_freq = 0, fs_succ = 0;
    if (heap.Ok(found, kStateSize)) {
      fs_sym = heap.mem[found];
      fs_freq = heap.mem[found + 1];
      fs_succ = heap.Ld32(found + 2);
    }
    uint32_t suffix = Suffix(min_ctx);
    // A rarely seen symbol is also raised in the suffix context: moved ahead of its predecessor
    // when its frequency is at least as high, then raised by 2 (SummFreq too). A one-state suffix
    // is raised by 1, up to 32.
    if (fs_freq < kMaxFreq / 4 && suffix != 0) {
      if (!IsCtx(suffix)) return true;
      // The suffix passed IsCtx; FindState checked its whole state array.
      uint8_t* const m = heap.mem;
      const uint32_t sn = heap.Ld16(suffix);
      if (sn != 1) {
        uint32_t stats = heap.Ld32(suffix + 4);
        uint32_t p = FindState(stats, sn, fs_sym);
        if (heap.fault) return true;
        if (p != stats && m[p + 1] >= m[p + 1 - kStateSize]) {
          uint8_t t[kStateSize];
          std::memcpy(t, m + p, kStateSize);
          std::memcpy(m + p, m + p - kStateSize, kStateSize);
          std::memcpy(m + p - kStateSize, t, kStateSize);
          p -= kStateSize;
        }
        if (m[p + 1] < kMaxFreq - 9) {
          m[p + 1] = static_cast<uint8_t>(m[p + 1] + 2);
          heap.St16(suffix + 2, heap.Ld16(suffix + 2) + 2);
        }
      } else {
        uint32_t p = OneState(suffix);
        if (m[p + 1] < 32) m[p + 1] = static_cast<uint8_t>(m[p + 1] + 1);
      }
    }
    // At full order no new states are added: only successor contexts are built for found's
    // suffixes, and found is linked to them.
    if (order_fall == 0) {
      uint32_t r = CreateSuccessors(true);
      if (r == 0 || heap.fault) return false;
      SetSucc(found, r);
      min_ctx = max_ctx = r;
      return true;
    }
    // Appends the symbol to the text area. The new text position is the successor for states added
    // below, and text reaching the units is treated as out of memory.
    heap.SetU8(heap.text, static_cast<uint8_t>(fs_sym));
    ++heap.text;
    uint32_t succ = heap.text;
    if (heap.text >= heap.units_start()) return false;
    // A successor that is still a text position becomes real contexts here. When order_fall
    // reaches 0 the new states point at it directly, and the byte just appended is taken back
    // unless min_ctx == max_ctx.
    if (fs_succ != 0) {
      if (fs_succ <= heap.text) {
        fs_succ = CreateSuccessors(false);
        if (fs_succ == 0 || heap.fault) return false;
      }
      if (--order_fall == 0) {
        succ = fs_succ;
        if (max_ctx != min_ctx) --heap.text;
      }
    } else {
      SetSucc(found, succ);
      fs_succ = min_ctx;
    }
    // s0 is min_ctx's total with the state count and found's extra frequency taken out. It weighs
    // each new state's starting frequency below.
    const uint32_t ns = NumStats(min_ctx);
    const uint32_t s0 = SummFreq(min_ctx) - ns - (fs_freq - 1);
    int hops = 0;
    // Each context's own fields are read and written unchecked once it has
    // passed IsCtx; the states it points to are checked.
    for (uint32_t c = max_ctx; c != min_ctx && !heap.fault; c = heap.Ld32(c + 8)) {
      if (!IsCtx(c) || ++hops > kMaxChain) {
        heap.fault = true;
        return true;
      }
      uint32_t n1 = heap.Ld16(c);
      uint32_t sf;
      if (n1 != 1) {
        // An even count means the array's units are full, at two states per unit, so it grows by
        // one: 4 states in 2 units move to 3.
        if ((n1 & 1) == 0) {
          uint32_t st = heap.ExpandUnits(heap.Ld32(c + 4), n1 >> 1);
          if (st == 0 || heap.fault) return false;
          heap.St32(c + 4, st);
        }
        sf = heap.Ld16(c + 2);
        sf += (2 * n1 < ns ? 1 : 0) + 2 * ((4 * n1 <= ns && sf <= 8 * n1) ? 1 : 0);
      } else {
        // A one-state context gets an array holding its inline state, whose frequency doubles
        // while below 30 and otherwise becomes 120.
        uint32_t a = heap.AllocUnits(1);
        if (a == 0) return false;
        heap.Move(a, OneState(c), kStateSize);
        heap.St32(c + 4, a);
        uint32_t f = Freq(a);
        f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
        SetFreq(a, f);
        sf = f + init_esc + (ns > 3 ? 1 : 0);
      }
      sf &= 0xFFFF;  // the field is 16 bits wide
      // Scales the symbol's frequency by the context's weight against s0 + sf. For fs_freq 5, sf
      // 10 and s0 20, cf is 160 against 30: 160 < 180, so cf = 1 + 1 + 1 = 3 and SummFreq becomes
      // 13.
      uint32_t cf = 2 * fs_freq * (sf + 6);
      uint32_t sf2 = s0 + sf;
      if (cf < 6 * sf2) {
        cf = 1 + (cf > sf2 ? 1 : 0) + (cf >= 4 * sf2 ? 1 : 0);
        heap.St16(c + 2, sf + 3);
      } else {
        cf = 4 + (cf >= 9 * sf2 ? 1 : 0) + (cf >= 12 * sf2 ? 1 : 0) + (cf >= 15 * sf2 ? 1 : 0);
        heap.St16(c + 2, sf + cf);
      }
      // The new state goes in slot n1; the count is raised after it is written.
      const uint32_t ns1 = heap.Ld32(c + 4) + n1 * kStateSize;
      if (heap.Ok(ns1, kStateSize)) {
        heap.mem[ns1] = static_cast<uint8_t>(fs_sym);
        heap.mem[ns1 + 1] = static_cast<uint8_t>(cf);
        heap.St32(ns1 + 2, succ);
      }
      heap.St16(c, n1 + 1);
    }
    max_ctx = min_ctx = fs_succ;
    return true;
  }

  // Symbol in a context with several states. False on bad data.
  // `c` has passed IsCtx.
  bool DecodeSymbol1(uint32_t c) {
    // On a hit the state's frequency and SummFreq rise by 4 and the state moves one slot ahead
    // when it overtakes its predecessor. The first state alone sets prev_success, when it holds
    // more than half the total.
    uint32_t n = heap.Ld16(c);
    uint32_t stats = heap.Ld32(c + 4);
    if (n == 0 || n > 256 || stats <= heap.text || !heap.Ok(stats, n * kStateSize)) {
      heap.fault = true;
      return false;
    }
    uint32_t total = heap.Ld16(c + 2);
    uint32_t t = rc.Count(total);
    if (target >= 0) {  // the start of the target's interval, or of the escape
      t = 0;
      for (uint32_t j = 0; j < n && Sym(stats + j * kStateSize) != uint32_t(target); ++j)
        t += Freq(stats + j * kStateSize);
    }
    // A count at or beyond the total cannot come from valid data.
    if (t >= total) return false;
    uint8_t* const m = heap.mem;
    uint32_t s = stats;
    uint32_t h = m[s + 1];
    if (t < h) {
      rc.Remove(0, h);
      prev_success = 2 * h > total ? 1 : 0;
      run_length += prev_success;
      h += 4;
      m[s + 1] = static_cast<uint8_t>(h);
      heap.St16(c + 2, total + 4);
      found = s;
      if (h > kMaxFreq) Rescale(c);
      return true;
    }
    prev_success = 0;
    uint32_t cum = h;
    for (uint32_t j = 1; j < n; ++j) {
      s += kStateSize;
      uint32_t f = m[s + 1];  // inside the array checked above
      cum += f;
      if (cum > t) {
        rc.Remove(cum - f, cum);
        m[s + 1] = static_cast<uint8_t>(f + 4);
        heap.St16(c + 2, total + 4);
        found = s;
        if (f + 4 > m[s + 1 - kStateSize]) {
          SwapStates(s, s - kStateSize);
          found = s - kStateSize;
          if (Freq(found) > kMaxFreq) Rescale(c);
        }
        return true;
      }
    }
    // hi_bits_flag comes from the previously found state, read before found is set to 0 on this
    // escape.
    hi_bits_flag = kT.hb2flag[Sym(found)];
    rc.Remove(cum, total);
    // An escape masks every symbol of this context, so the suffix contexts code only the others.
    for (uint32_t j = 0; j < n; ++j) char_mask[m[stats + j * kStateSize]] = esc_count;
    num_masked = n;
    found = 0;
    return true;
  }

  // `c` has passed IsCtx, so its one state is in bounds too.
  bool DecodeBinSymbol(uint32_t c) {
    // Codes hit or miss for the context's single symbol with probability p from bin_summ. Starting
    // from p = 1000, a hit gives 1000 + 128 - 8 = 1120 and a miss gives 992.
    uint32_t rs = OneState(c);
    hi_bits_flag = kT.hb2flag[Sym(found)];
    uint32_t suffix = heap.Ld32(c + 8);
    if (!IsCtx(suffix)) return false;
    uint32_t sn = heap.Ld16(suffix);
    const uint32_t rs_sym = heap.mem[rs];
    uint32_t freq = heap.mem[rs + 1];
    // The frequency selects a bin_summ row, so it must lie in 1..128.
    if (sn == 0 || sn > 256 || freq == 0 || freq > 128) {
      heap.fault = true;
      return false;
    }
    // The column combines prev_success, the suffix-size class, both high-bit flags and
    // run_length's sign.
    uint32_t j = static_cast<uint32_t>(prev_success) + kT.ns2bsindx[sn - 1] + hi_bits_flag +
                 2 * kT.hb2flag[rs_sym] + ((run_length >> 26) & 0x20);
    uint16_t& p = bin_summ[freq - 1][j];
    uint32_t t = rc.Count14();
    if (target >= 0) t = Sym(rs) == uint32_t(target) ? 0 : p;
    if (t < p) {
      rc.Remove(0, p);
      found = rs;
      if (freq < 128) heap.mem[rs + 1] = static_cast<uint8_t>(freq + 1);
      p = static_cast<uint16_t>(p + kInterval - ((p + 32) >> 7));
      prev_success = 1;
      ++run_length;
    } else {
      rc.Remove(p, kBinScale);
      p = static_cast<uint16_t>(p - ((p + 32) >> 7));
      init_esc = kExpEscape[p >> 10];
      num_masked = 1;
      char_mask[rs_sym] = esc_count;
      prev_success = 0;
      found = 0;
    }
    return true;
  }

  // `c` has passed IsCtx.
  bool DecodeSymbol2(uint32_t c) {
    // After an escape, codes among the d unmasked symbols with an escape estimate from a SEE cell.
    // A hit updates the cell and resets run_length; an escape masks the d symbols and adds the
    // whole total to the cell.
    uint32_t n = heap.Ld16(c);
    if (n > 256 || num_masked >= n) {
      heap.fault = true;
      return false;
    }
    uint32_t d = n - num_masked;
    See* e;
    uint32_t esc;
    if (n != 256) {
      uint32_t suffix = heap.Ld32(c + 8);
      if (!IsCtx(suffix)) return false;
      // The comparison is signed, so a suffix with fewer states than n gives 0.
      uint32_t a = static_cast<int>(d) < static_cast<int>(heap.Ld16(suffix)) - static_cast<int>(n);
      uint32_t b = heap.Ld16(c + 2) < 11 * n;
      uint32_t g = num_masked > d;
      // Column: a + 2b + 4g + hi_bits_flag, from 0 to 15.
      e = &see[kT.ns2indx[d - 1]][a + 2 * b + 4 * g + hi_bits_flag];
      esc = e->Mean();
    } else {
      e = &dummy_see;
      esc = 1;
    }
    uint32_t stats = heap.Ld32(c + 4);
    if (stats <= heap.text || !heap.Ok(stats, n * kStateSize)) {
      heap.fault = true;
      return false;
    }
    // Every state below lies in the array just checked.
    uint8_t* const m = heap.mem;
    const uint8_t mark = esc_count;
    uint32_t u[256];
    uint32_t h = 0, k = 0;
    for (uint32_t j = 0, s = stats; j < n && k < d; ++j, s += kStateSize) {
      if (char_mask[m[s]] == mark) continue;
      u[k++] = s;
      h += m[s + 1];
    }
    // The unmasked states found must equal n - num_masked exactly; a different count means the
    // masks and the model disagree.
    if (k != d) {
      heap.fault = true;
      return false;
    }
    uint32_t total = esc + h;
    uint32_t t = rc.Count(total);
    if (target >= 0) {
      t = 0;
      for (uint32_t j = 0; j < d && Sym(u[j]) != uint32_t(target); ++j) t += Freq(u[j]);
    }
    if (t >= total) return false;
    if (t < h) {
      uint32_t sum = 0, j = 0, f;
      for (;; ++j) {
        f = m[u[j] + 1];
        sum += f;
        if (sum > t) break;
      }
      uint32_t s = u[j];
      rc.Remove(sum - f, sum);
      e->Update();
      // The raise is taken modulo 256 to fit the byte field before Rescale checks it.
      f = (f + 4) & 0xFF;
      m[s + 1] = static_cast<uint8_t>(f);
      heap.St16(c + 2, heap.Ld16(c + 2) + 4);
      found = s;
      if (f > kMaxFreq) Rescale(c);
      run_length = init_rl;
    } else {
      rc.Remove(h, total);
      for (uint32_t j = 0; j < d; ++j) char_mask[m[u[j]]] = mark;
      e->summ = static_cast<uint16_t>(e->summ + total);
      num_masked = n;
    }
    return true;
  }

  // A fault of the heap or of the range decoder.
  bool Faulted() const { return heap.fault || rc.fault; }

  int DecodeChar() {
    if (!model_ok || Faulted() || rc.overrun) return Fail();
    uint32_t c = min_ctx;
    if (!IsCtx(c)) return Fail();
    bool ok = heap.Ld16(c) != 1 ? DecodeSymbol1(c) : DecodeBinSymbol(c);
    if (!ok || Faulted()) return Fail();
    // Climbs past suffixes whose state count equals num_masked, since they hold no unmasked
    // symbol; each step raises order_fall.
    while (found == 0) {
      rc.Normalize();
      int hops = 0;
      do {
        ++order_fall;
        c = heap.Ld32(c + 8);  // c passed IsCtx
        if (c == 0 || !IsCtx(c) || ++hops > kMaxChain) return Fail();
      } while (heap.Ld16(c) == num_masked);
      min_ctx = c;
      if (!DecodeSymbol2(c) || Faulted()) return Fail();
    }
    if (rc.overrun) return Fail();  // the symbol depended on bytes past the end
    if (!heap.Ok(found, kStateSize)) return Fail();
    int sym = heap.mem[found];
    uint32_t succ = heap.Ld32(found + 2);
    // A found state that already leads to a context at full order needs no update; otherwise
    // UpdateModel runs, and a false result without a fault means memory ran out.
    if (order_fall == 0 && succ > heap.text) {
      if (!IsCtx(succ)) return Fail();
      min_ctx = max_ctx = succ;
    } else if (!UpdateModel() && !heap.fault) {
      RestartModel();  // out of memory: the symbol stands, the model starts over
    }
    if (Faulted()) return Fail();
    // The masks set while decoding this symbol become stale for the next.
    ClearMask();
    rc.Normalize();
    if (Faulted()) return Fail();
    return sym;
  }

  int Fail() {
    model_ok = false;
    return -1;
  }

  // A request of mb = 24 asks fuzzing::PpmModelBytes for 25 MiB. On failure no_memory is set,
  // which OutOfMemory reports.
  bool StartModel(uint32_t mb, int order) {
    if (!heap.Allocate(fuzzing::PpmModelBytes((mb + 1) * kMiB))) {
      no_memory = true;
      return false;
    }
    max_order = order;
    RestartModel();
    if (heap.fault) return false;
    model_ok = true;
    return true;
  }

  // Flag 0x20 starts a new model, followed by its size byte, and 0x40 supplies a new escape byte.
  // Without 0x20 the existing model must still be valid, and then false leaves model_ok as it is.
  // The range decoder starts before the model is built.
  bool StartBlock(PpmByteInput* input, int* esc) {
    auto bad = [this] {
      model_ok = false;
      return false;
    };
    no_memory = false;
    int f = input->NextByte();
    if (f < 0) return bad();
    int mb = 0;
    if (f & 0x20) {
      mb = input->NextByte();
      if (mb < 0) return bad();
    } else if (!model_ok) {
      return false;
    }
    if (f & 0x40) {
      int e = input->NextByte();
      if (e < 0) return bad();
      *esc = e;
    }
    if (!rc.Start(input)) return bad();
    if (f & 0x20) {
      // The low five bits give the order: code 20 gives order 21, which maps to 16 + 3 * 5 = 31,
      // and code 31 gives 64. Order 1 is refused.
      int order = (f & 0x1F) + 1;
      if (order > 16) order = 16 + 3 * (order - 16);
      if (order == 1) return bad();
      if (!StartModel(static_cast<uint32_t>(mb), order)) return bad();
    }
    return true;
  }
};

}  // namespace

struct PpmModel::Impl : PpmCore {};

// Encodes each member as one block of a single run: the first header is 0xE0 | code with mb and
// esc, later ones 0x80, which keeps the model. An esc byte in the data is followed by 1, and each
// block ends with esc then 2. Bad parameters or a mismatch give an empty result.
std::vector<std::vector<uint8_t>> PpmEncodeRunForTest(
    const std::vector<std::vector<uint8_t>>& members, int order, int mb, int esc) {
  if (order < 2 || order > kMaxOrder || mb < 0 || mb > 255 || esc < 0 || esc > 255) return {};
  // Produces the header code that StartBlock maps back to the order: order 31 gives code 20.
  int code = order <= 16 ? order - 1 : (order - 16) / 3 + 15;
  PpmCore m;
  if (!m.StartModel(static_cast<uint32_t>(mb), order)) return {};
  // The encoder's range coder takes the interval the target selected, and the decoded symbol must
  // come back as c.
  auto put = [&m](int c) {
    m.target = c;
    return m.DecodeChar() == c;
  };
  std::vector<std::vector<uint8_t>> blocks;
  for (const std::vector<uint8_t>& data : members) {
    std::vector<uint8_t> out;
    if (blocks.empty()) {
      out = {static_cast<uint8_t>(0xE0 | code), static_cast<uint8_t>(mb), static_cast<uint8_t>(esc)};
    } else {
      out = {0x80};
    }
    m.rc.StartEncoding(&out);
    for (uint8_t c : data) {
      if (!put(c) || (c == esc && !put(1))) return {};
    }
    if (!put(esc) || !put(2)) return {};
    m.rc.FinishEncoding();
    blocks.push_back(std::move(out));
  }
  return blocks;
}

std::vector<uint8_t> PpmEncodeBlockForTest(const uint8_t* data, size_t n, int order, int mb,
                                           int esc) {
  std::vector<std::vector<uint8_t>> run =
      PpmEncodeRunForTest({std::vector<uint8_t>(data, data + n)}, order, mb, esc);
  return run.empty() ? std::vector<uint8_t>() : std::move(run[0]);
}

PpmModel::PpmModel() : impl_(new Impl) {}
PpmModel::~PpmModel() { delete impl_; }

// A null argument fails before the model is touched.
bool PpmModel::StartBlock(PpmByteInput* in, int* esc) {
  if (in == nullptr || esc == nullptr) return false;
  return impl_->StartBlock(in, esc);
}

int PpmModel::DecodeChar() { return impl_->DecodeChar(); }

bool PpmModel::OutOfMemory() const { return impl_->no_memory; }

// After this, the next block must start a new model with flag 0x20.
void PpmModel::Reset() { impl_->model_ok = false; }

}  // namespace rarlib
