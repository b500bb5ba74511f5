// arcunpack_scan_host: the least a scanning host does with an archive, for
// measuring the plug-in's whole-process cost (time, page faults) against other
// readers: ArchInit, open, every member into a buffer of its declared size
// (fresh from malloc, so that its pages are first touched by the plug-in), close.
// Nothing is printed; the exit status is 0 when every archive opened and every
// member was delivered, 1 otherwise.
//
//   arcunpack_scan_host ARCHIVE... [--password TEXT]
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/arcunpack.h"
#include "tests/support/corpus.h"

namespace {

bool ScanArchive(const char* path, const std::u16string& password) {
  ArchContext ctx = {};
  bool ok = password.empty() || ArchSetEncryptionKey(&ctx, password.c_str()) == ARCH_OK;
  ok = ok && ArchOpenFile(&ctx, testsupport::Utf8ToUtf16(path).c_str(), 0) == ARCH_OK;
  while (ok && ctx.currentIndex < ctx.memberCount) {
    const uint32_t size = ctx.unpackedSize;
    void* buffer = std::malloc(size > 0 ? size : 1);
    ok = buffer != nullptr &&
         ArchReadMemberToBuffer(&ctx, static_cast<uint8_t*>(buffer), size) == ARCH_OK;
    std::free(buffer);
  }
  ArchClose(&ctx);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  ArchInitInfo info;
  ArchInit(&info);
  std::u16string password;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--password") == 0) password = testsupport::Utf8ToUtf16(argv[i + 1]);
  }
  bool ok = argc > 1;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--password") == 0) {
      i++;
      continue;
    }
    ok = ScanArchive(argv[i], password) && ok;
  }
  return ok ? 0 : 1;
}
