/*
 * Turns a stream block's stored name into UTF-16 and records whether it is decoded, empty or
 * undecodable. StreamMemberName then builds the member name from that state and the owner's name.
 */
#include "rarlib/stream_name.h"

#include "rarlib/text.h"

namespace rarlib {
namespace {

void SetName(std::u16string name, Block* out) {
  out->stream_name = std::move(name);
  // A lone ":" names no stream and counts as empty.
  const bool empty = out->stream_name.empty() || out->stream_name == u":";
  out->stream_state = empty ? StreamNameState::kEmpty : StreamNameState::kDecoded;
}

void SetUndecodable(Block* out) {
  out->stream_name.clear();
  out->stream_state = StreamNameState::kUndecodable;
}

}  // namespace

bool IsStreamService(const std::u16string& service_name) { return service_name == u"STM"; }

void DecodeRar4StreamName(const uint8_t* sub_data, size_t n, Block* out) {
  out->stream = true;
  // UTF-16LE needs whole units, so an odd byte count cannot be decoded.
  if (n % 2 != 0) return SetUndecodable(out);
  std::u16string units;
  units.reserve(n / 2);
  for (size_t i = 0; i < n; i += 2) {
    // Each pair of bytes forms one little-endian unit.
    units.push_back(static_cast<char16_t>(sub_data[i] | (sub_data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == 0) return SetUndecodable(out);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate passes only when followed by a low one, and the pair is skipped as one
      // character.
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return SetUndecodable(out);
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return SetUndecodable(out);
  }
  SetName(std::move(units), out);
}

void DecodeRar5StreamName(const uint8_t* record, size_t n, Block* out) {
  out->stream = true;
  for (size_t i = 0; i < n; ++i) {
    // A zero byte anywhere is refused before the UTF-8 check, which would accept it.
    if (record[i] == 0) return SetUndecodable(out);
  }
  if (!IsValidUtf8(record, n)) return SetUndecodable(out);
  SetName(Utf8ToUtf16(record, n), out);
}

std::u16string StreamMemberName(const std::u16string& owner, const Block& b) {
  std::u16string name = owner;
  if (b.stream_state != StreamNameState::kDecoded) {
    name += u':';
    name += kUnnamedStream;
    return name;
  }
  // kDecoded is set only for a non-empty name, so front() is valid; owner "a" with stored ":s"
  // gives "a:s", not "a::s".
  if (b.stream_name.front() != u':') name += u':';
  name += b.stream_name;
  return name;
}

}  // namespace rarlib
