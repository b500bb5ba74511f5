// The three ways a host opens an archive (a file by name, a memory buffer, a host
// stream), as a table, so a test can show that they list and extract alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stream/memory_stream.h"
#include "tests/plugin/plugin_test_util.h"

namespace plugintest {

struct Opener {
  const char* name;
  // Opens `bytes`, which are also stored in the file at `path`.
  std::function<int32_t(ArchContext*, const Bytes& bytes, const std::string& path)> open;
};

inline const Opener kOpeners[] = {
    {"file", [](ArchContext* c, const Bytes&, const std::string& path) {
       return ArchOpenFile(c, W(path).c_str(), 0);
     }},
    {"buffer", [](ArchContext* c, const Bytes& b, const std::string&) {
       return ArchOpenBuffer(c, b.data(), uint32_t(b.size()), 0, nullptr);
     }},
    {"stream", [](ArchContext* c, const Bytes& b, const std::string&) {
       cMemoryStream s(int64_t(b.size()), 0);
       s.open(FIO_MODE_READ | FIO_MODE_WRITE, 0);
       int64_t put = 0;
       s.write(b.data(), int64_t(b.size()), &put);
       return ArchOpenStream(c, &s, nullptr);
     }},
};

}  // namespace plugintest
