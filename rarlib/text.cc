/*
 * Converts names between UTF-8, UTF-16 and code page 437, and decodes the name encodings of RAR 4
 * and RAR 5 headers. DecodeUtf8At is the strict decoder shared by validation, conversion, the
 * escaped-byte check of Utf16PathToUtf8, and the flagging of non-strict sequences in
 * DecodeRar5Name. FinishName post-processes names decoded by DecodeRar5Name.
 */
#include "rarlib/text.h"

namespace rarlib {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when ill-formed.
size_t DecodeUtf8At(const uint8_t* s, size_t n, size_t i, uint32_t* cp) {
  uint8_t b = s[i];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  // The lead byte fixes the sequence length, its payload bits and the smallest value that length
  // may encode; continuation bytes and bytes 0xF8 and above lead nowhere.
  if ((b & 0xE0) == 0xC0) {
    len = 2, v = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, v = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is ill-formed.
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms (C0 80 gives 0, below the minimum 0x80), values above 0x10FFFF and surrogates
  // are rejected.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

void AppendCodePoint(uint32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // Example: 0x1F600 less 0x10000 is 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D and low
    // unit 0xDC00 + 0x200 = 0xDE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Code page 437, bytes 0x80..0xFF.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// An empty input is valid.
bool IsValidUtf8(const uint8_t* s, size_t n) {
  uint32_t cp;
  for (size_t i = 0; i < n;) {
    size_t len = DecodeUtf8At(s, n, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Units 0xDC80..0xDCFF carry a raw byte in their low eight bits, and a run of them is emitted as
// those bytes; every other unit is converted with Utf16ToUtf8, a high surrogate together with the
// unit after it.
bool Utf16PathToUtf8(const char16_t* s, size_t n, std::string* out) {
  out->clear();
  for (size_t i = 0; i < n;) {
    size_t run = i;  // the escaped bytes from i on
    while (run < n && s[run] >= 0xDC80 && s[run] <= 0xDCFF) ++run;
    if (run == i) {
      size_t end = i + 1;
      if (s[i] >= 0xD800 && s[i] <= 0xDBFF) ++end;
      std::string piece;
      // A high surrogate in the last position makes end exceed n and fails the conversion.
      if (end > n || !Utf16ToUtf8(s + i, end - i, &piece)) return false;
      *out += piece;
      i = end;
      continue;
    }
    std::string bytes;
    for (size_t k = i; k < run; ++k) bytes.push_back(static_cast<char>(s[k] & 0xFF));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t cp;
    for (size_t k = 0; k < bytes.size(); ++k) {
      // Example: 0xDCC3 0xDCA9 yields bytes C3 A9, which decode as one sequence, so the whole
      // conversion fails.
      if (DecodeUtf8At(b, bytes.size(), k, &cp) != 0) return false;  // not the form of a path
    }
    *out += bytes;
    i = run;
  }
  return true;
}

std::u16string Utf8ToUtf16(const uint8_t* s, size_t n) {
  std::u16string out;
  // Each input byte yields at most one unit, because a four-byte sequence becomes two.
  out.reserve(n);
  uint32_t cp;
  for (size_t i = 0; i < n;) {
    size_t len = DecodeUtf8At(s, n, i, &cp);
    if (len == 0) {
      out.push_back(0xFFFD);
      // Each ill-formed byte becomes one U+FFFD, and decoding resumes at the next byte.
      ++i;
    } else {
      AppendCodePoint(cp, &out);
      i += len;
    }
  }
  return out;
}

bool Utf16ToUtf8(const char16_t* s, size_t n, std::string* out) {
  out->clear();
  // A unit needs at most three bytes; a surrogate pair is two units encoded in four bytes.
  out->reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // An unpaired surrogate fails, leaving out holding only the part converted so far.
      return false;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

std::u16string Cp437ToUtf16(const uint8_t* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(s[i] < 0x80 ? char16_t{s[i]} : kCp437High[s[i] - 0x80]);
  }
  return out;
}

std::u16string DecodeLegacyName(const uint8_t* s, size_t n) {
  // A field that is well-formed UTF-8 throughout is read as UTF-8, anything else as code page 437;
  // ASCII gives the same result either way.
  return IsValidUtf8(s, n) ? Utf8ToUtf16(s, n) : Cp437ToUtf16(s, n);
}

std::u16string DecodeRar4UnicodeName(const uint8_t* name, size_t name_size,
                                     const uint8_t* enc, size_t enc_size) {
  std::u16string out;
  if (enc_size == 0) return out;
  // enc[0] is the high byte for opcodes 1 and 3. Each flag byte then supplies four 2-bit opcodes,
  // taken from the top: 0 emits one byte, 1 emits a byte plus high << 8, 2 emits a little-endian
  // unit, and 3 copies a run from name starting at position i.
  const uint32_t high = enc[0];
  size_t p = 1;
  size_t i = 0;  // index of the unit being produced, also the copy position
  unsigned flags = 0;
  int flag_bits = 0;
  bool stop = false;
  // Every four steps read a flag byte, so the loop ends within 4 * enc_size
  // steps; the output is bounded by the name field's size (2 units per encoded
  // byte).
  const size_t limit = name_size + enc_size;
  while (!stop && p < enc_size && out.size() < limit) {
    if (flag_bits == 0) {
      flags = enc[p++];
      flag_bits = 8;
    }
    const size_t left = enc_size - p;
    switch (flags >> 6) {
      case 0:
        if (left >= 1) {
          out.push_back(enc[p++]);
          ++i;
        }
        break;
      case 1:
        if (left >= 1) {
          out.push_back(static_cast<char16_t>(enc[p++] + (high << 8)));
          ++i;
        }
        break;
      case 2:
        if (left >= 2) {
          out.push_back(static_cast<char16_t>(enc[p] | (enc[p + 1] << 8)));
          p += 2;
          ++i;
        }
        break;
      case 3: {
        // An opcode whose operands run past enc produces nothing.
        if (left < 1 || ((enc[p] & 0x80) && left < 2)) break;
        uint32_t len = enc[p++];
        if (len & 0x80) {
          uint8_t correction = enc[p++];
          // Example: run byte 0x81 with correction 0x10 over name bytes 41 42 43 emits three
          // units, the first ((0x41 + 0x10) & 0xFF) + (high << 8).
          for (len = (len & 0x7F) + 2; len > 0 && i < name_size; --len, ++i) {
            out.push_back(static_cast<char16_t>(((name[i] + correction) & 0xFF) + (high << 8)));
          }
        } else {
          // A plain run copies len + 2 bytes unchanged and stops at the end of name.
          for (len += 2; len > 0 && i < name_size; --len, ++i) {
            if (name[i] >= 0x80) {  // taken with its sign: no character
              stop = true;
              break;
            }
            out.push_back(name[i]);
          }
        }
        break;
      }
    }
    // Brings the next opcode to the top bits, keeping flags to eight bits.
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  // The name ends at its first zero unit.
  size_t nul = out.find(char16_t{0});
  if (nul != std::u16string::npos) out.resize(nul);
  return out;
}

// Decodes UTF-8 leniently; cut reports every loss or change: truncation, an early stop, a skipped
// or non-strict sequence, or a change made by FinishName.
std::u16string DecodeRar5Name(const uint8_t* s, size_t n, bool* cut) {
  std::u16string out;
  *cut = false;
  if (n > kMaxRar5NameBytes) {
    n = kMaxRar5NameBytes;
    *cut = true;
  }
  size_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    uint32_t v;
    size_t len;
    if (b < 0x80) {
      v = b, len = 1;
    } else if (b < 0xC0 || b >= 0xF8) {
      break;
    } else {
      len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // The payload mask depends on len: 2 keeps 0x1F, 3 keeps 0x0F, 4 keeps 0x07.
      v = b & (0x7F >> len);
      if (n - i < len) break;
      size_t k = 1;
      for (; k < len && (s[i + k] & 0xC0) == 0x80; ++k) v = (v << 6) | (s[i + k] & 0x3F);
      if (k < len) break;
    }
    // A zero or surrogate value stops decoding, and the test after the loop then sets cut.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) break;  // a surrogate ends the file name
    i += len;
    uint32_t check;
    // Overlong sequences are kept but flagged: C1 81 decodes here to 0x41, while the strict
    // decoder returns 0. Values above 0x10FFFF are flagged and dropped.
    if (v > 0x10FFFF || DecodeUtf8At(s, n, i - len, &check) != len) *cut = true;
    if (v > 0x10FFFF) continue;
    AppendCodePoint(v, &out);
  }
  if (i < n) *cut = true;
  if (FinishName(&out)) *cut = true;
  return out;
}

// Truncates the name at the first unit that is not part of a high-low pair and reports whether it
// did.
bool CutAtLoneSurrogate(std::u16string* name) {
  for (size_t k = 0; k < name->size(); ++k) {
    const char16_t c = (*name)[k];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c <= 0xDBFF && k + 1 < name->size() && (*name)[k + 1] >= 0xDC00 && (*name)[k + 1] <= 0xDFFF) {
      ++k;  // a pair: one character
      continue;
    }
    name->resize(k);
    return true;
  }
  return false;
}

bool FinishName(std::u16string* name) {
  bool changed = false;
  // Only when a 0xFFFE unit is present: all of them are removed and units 0xE080..0xE0FF are moved
  // onto 0xDC80..0xDCFF, the range Utf16PathToUtf8 treats as escaped bytes; 0xE0C3 becomes 0xDCC3.
  if (name->find(char16_t{0xFFFE}) != std::u16string::npos) {
    std::u16string kept;
    for (char16_t c : *name) {
      if (c == 0xFFFE) continue;
      kept.push_back(c >= 0xE080 && c <= 0xE0FF ? static_cast<char16_t>(c - 0xE080 + 0xDC80) : c);
    }
    *name = kept;
    changed = true;
  }
  return changed;
}

}  // namespace rarlib
