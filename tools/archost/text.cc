/*
 * Converts between UTF-8 bytes and UTF-16 so that any byte string survives the round trip. A byte
 * that does not start a valid sequence becomes the lone surrogate 0xDC00|byte, and toUtf8 turns
 * 0xDC80 to 0xDCFF back into that byte. utf8SequenceAt is the shared strict decoder. escapeName
 * and jsonString use it to print names on one line, writing invalid bytes as hex and control
 * characters as escapes.
 */
#include "tools/archost/text.h"

#include <cstdio>

namespace archost {

namespace {

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Writes 1 to 4 bytes, for example U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    // Writes a surrogate pair, for example U+1F600 gives 0xF600 after the subtraction, which
    // becomes D83D DE00.
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// C0 controls, DEL and C1 controls.
bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

size_t utf8SequenceAt(const std::string& text, size_t i, char32_t* cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Requires i < size.
  const unsigned char b = s[i];
  // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // A continuation byte or F8 to FF gives 0, meaning invalid.
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > n) return 0;
  char32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogates.
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

std::string toUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t cp = *p;
    // If p[1] is the terminating 0, it fails the range test, so the read never goes past the end.
    if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out += static_cast<char>(cp & 0xFF);  // an escaped byte
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string toUtf16(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t len = utf8SequenceAt(bytes, i, &cp);
    if (len == 0) {
      // For example, byte 0xFF becomes U+DCFF.
      out += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      appendUtf16(out, cp);
      i += len;
    }
  }
  return out;
}

std::string escapeName(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto hexByte = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t len = utf8SequenceAt(bytes, i, &cp);
    if (len == 0) {
      // An invalid byte prints as, for example, \xff.
      hexByte(static_cast<unsigned char>(bytes[i++]));
      continue;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (isControl(cp)) {
      // Other control characters print as hex of their UTF-8 bytes, so U+0085 gives \xc2\x85.
      for (size_t k = 0; k < len; ++k) hexByte(static_cast<unsigned char>(bytes[i + k]));
    } else {
      out.append(bytes, i, len);
    }
    i += len;
  }
  return out;
}

std::string jsonString(const std::string& bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t len = utf8SequenceAt(bytes, i, &cp);
    char buf[8];
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(bytes[i++]));
      out += buf;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isControl(cp)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(bytes, i, len);
    }
    i += len;
  }
  return out + "\"";
}

}  // namespace archost
