// Alternate data streams. An "STM" service block carries the bytes of a named
// stream of the file (or directory) before it; the engine presents each one as
// a member of its own, right after its owner, named after it.
#ifndef RARLIB_STREAM_NAME_H_
#define RARLIB_STREAM_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "rarlib/block.h"

namespace rarlib {

// Stands in for a stream name that is empty or cannot be decoded: such a stream
// is still a member, named OWNER ":" kUnnamedStream. The angle brackets keep it
// apart from any name a Windows writer can store.
inline constexpr char16_t kUnnamedStream[] = u"<unnamed stream>";

// True for the service name of a stream block.
bool IsStreamService(const std::u16string& service_name);

// Marks `out` as a stream block and decodes its stored name: RAR 4 keeps it in
// the header's sub-data as UTF-16LE (trailing zero units are padding), RAR 5 in
// the body of extra record 0x07 as UTF-8. A name that is ":" or nothing is
// empty; an odd byte count, an unpaired surrogate, ill-formed UTF-8 or a zero
// inside make it undecodable.
void DecodeRar4StreamName(const uint8_t* sub_data, size_t n, Block* out);
void DecodeRar5StreamName(const uint8_t* record, size_t n, Block* out);

// The member name of stream block `b` whose owner is named `owner` (empty when
// it has none): OWNER ":" STREAM, with the ':' added only when the stored name
// does not start with one; OWNER ":" kUnnamedStream for an empty or undecodable
// name.
std::u16string StreamMemberName(const std::u16string& owner, const Block& b);

}  // namespace rarlib

#endif  // RARLIB_STREAM_NAME_H_
