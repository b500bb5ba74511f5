// Text helpers of the host harness. Paths and names are kept as byte strings, as Linux keeps
// paths: UTF-8 where they are valid UTF-8, other bytes as they are. They cross to the
// plug-in's UTF-16 with surrogate escape: each byte 0x80-0xFF that is not part of valid
// UTF-8 travels as the lone surrogate U+DC80-U+DCFF, and comes back as that byte.
#pragma once

#include <cstdint>
#include <string>

namespace archost {

// UTF-16 (zero-terminated; null gives "") to bytes. A lone U+DC80-U+DCFF becomes its byte;
// any other unpaired surrogate becomes U+FFFD.
std::string toUtf8(const char16_t* text);

// Bytes to UTF-16. Valid UTF-8 is converted; every other byte becomes U+DC80-U+DCFF.
std::u16string toUtf16(const std::string& bytes);

// A name as printed in text output and on the terminal: `\\`, `\t`, `\n`, `\r`, other
// C0 and C1 control characters and DEL, and bytes that are not valid UTF-8 are written as
// `\xNN` (one per byte), so that a name is always one field of one line and never drives a
// terminal.
std::string escapeName(const std::string& bytes);

// A string as a JSON string literal, quotes included. Control characters (C0, DEL, C1)
// are escaped as \u00NN; bytes that are not valid UTF-8 as the surrogate escape \uDCNN.
std::string jsonString(const std::string& bytes);

// Length of the valid UTF-8 sequence at s[i] and its code point in *cp, or 0 when
// the byte there does not start one.
size_t utf8SequenceAt(const std::string& s, size_t i, char32_t* cp);

}  // namespace archost
