// Runs a fuzz target's entry point on kept inputs outside libFuzzer, so the
// normal test run replays every finding under fuzz/regressions/:
//   replay_<target> [--repair-crcs] <file-or-folder>...
// With --repair-crcs an archive's plain header CRCs are made right first: a
// finding of the fuzzing build (which ignores them) then takes the same path
// in this build. A missing folder replays nothing. A finding that still fails
// ends the process the way it did under the fuzzer (trap or sanitizer report).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/block_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

// The custom mutators reach libFuzzer's; nothing mutates here.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) { return size; }

namespace {

void Collect(const std::string& path, std::vector<std::string>* files) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::strcmp(e->d_name, "README.md") != 0) {
        Collect(path + "/" + e->d_name, files);
      }
    }
    closedir(d);
    return;
  }
  if (std::ifstream(path).good()) files->push_back(path);
}

}  // namespace

int main(int argc, char** argv) {
  bool repair = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repair-crcs") == 0) {
      repair = true;
    } else {
      Collect(argv[i], &files);
    }
  }
  std::sort(files.begin(), files.end());
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (repair) fuzzblocks::RepairCrcs(bytes.data(), bytes.size());
    std::printf("replay %s (%zu bytes)\n", f.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu input(s) replayed\n", files.size());
  return 0;
}
