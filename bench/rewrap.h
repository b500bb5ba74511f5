// One RAR 5 member written again with another data hash: the same packed bytes,
// sizes and compression fields, with a CRC32 field or a BLAKE2sp hash record, so
// that scans of the two forms decode the same stream and differ only in the
// check of what they produce.
#ifndef BENCH_REWRAP_H_
#define BENCH_REWRAP_H_

#include <string>

#include "tests/support/rar_writer.h"

namespace bench {

enum class DataHash { kCrc32, kBlake2sp };

// `archive` must be a RAR 5 archive with exactly one file member, unencrypted,
// not split; `content` is that member's unpacked bytes. Answers false, with a
// reason in *why, when the archive does not have that shape.
bool RewrapRar5Member(const testsupport::Bytes& archive, const testsupport::Bytes& content,
                      DataHash hash, testsupport::Bytes* out, std::string* why);

}  // namespace bench

#endif  // BENCH_REWRAP_H_
