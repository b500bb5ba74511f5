// Text conversions for member names and paths: UTF-8, UTF-16, code page 437,
// and the compact Unicode name encoding of RAR 4 file headers.
#ifndef RARLIB_TEXT_H_
#define RARLIB_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace rarlib {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above
// U+10FFFF).
bool IsValidUtf8(const uint8_t* s, size_t n);

// Decodes UTF-8; ill-formed sequences become U+FFFD each.
std::u16string Utf8ToUtf16(const uint8_t* s, size_t n);

// Encodes UTF-16 as UTF-8. Returns false on an unpaired surrogate.
bool Utf16ToUtf8(const char16_t* s, size_t n, std::string* out);

// Encodes a UTF-16 path as its bytes. A lone U+DC80-U+DCFF stands for the byte
// 0x80-0xFF that is not part of valid UTF-8 (surrogate escape); it is refused
// where that byte would start a valid sequence with the escaped bytes after it,
// as are other unpaired surrogates. Returns false when refused.
bool Utf16PathToUtf8(const char16_t* s, size_t n, std::string* out);

// Decodes bytes of the DOS code page 437.
std::u16string Cp437ToUtf16(const uint8_t* s, size_t n);

// A name without a Unicode form: UTF-8 when it is valid UTF-8, else code page 437.
std::u16string DecodeLegacyName(const uint8_t* s, size_t n);

// Decodes the encoded part of a RAR 4 Unicode name. `name`/`name_size` is the
// whole name field, which copy operations draw from at the position of the unit
// being produced; `enc`/`enc_size` the bytes after its NUL. A step whose bytes
// are missing is skipped and decoding goes on with the next step. Stops at the
// first U+0000 and before a byte 80-FF copied without correction (a unit no
// file name can hold). The result is empty when nothing could be decoded.
std::u16string DecodeRar4UnicodeName(const uint8_t* name, size_t name_size,
                                     const uint8_t* enc, size_t enc_size);

// Longest RAR 5 name field kept, in bytes; the rest of a longer field is ignored.
constexpr size_t kMaxRar5NameBytes = 65536;

// A RAR 5 name field as an extractor turns it into a file name: it ends at a
// zero (also an overlong one), before a byte that cannot start or continue a
// sequence, and before a sequence cut off by the field's end. Overlong forms are
// decoded (C0 AF is '/'); sequences above U+10FFFF are dropped; an encoded
// surrogate (ED A0-BF) ends the name. FinishName is applied. `*cut` is set when
// the name is not the whole field decoded as well-formed UTF-8.
std::u16string DecodeRar5Name(const uint8_t* s, size_t n, bool* cut);

// Ends a name decoded from UTF-16 units before its first lone surrogate: no
// file name holds one. A high surrogate followed by a low one is one character.
// Returns whether the name was cut.
bool CutAtLoneSurrogate(std::u16string* name);

// The last rule of turning a decoded name into a file name: in a name holding
// U+FFFE that character is dropped, and U+E080-U+E0FF stand for the raw bytes
// 80-FF (kept as the surrogate escapes U+DC80-U+DCFF). Returns whether the name
// changed.
bool FinishName(std::u16string* name);

}  // namespace rarlib

#endif  // RARLIB_TEXT_H_
