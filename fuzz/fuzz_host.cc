// The whole host path on one input: the bytes as an archive opened through the
// plug-in exports, every member walked, looked up and extracted, as a host's
// scanner drives it. The last byte of the input also chooses how (host_mode.h).
// An input holding further RAR signatures after the first is a volume set: each
// signature starts the next volume, every volume is written as v.part<N>.rar (or,
// by the mode byte, with the old names v.rar, v.r00, v.r01, ...) and the set is
// opened with ArchOpenFile on the first.
//
// Traps on any broken promise of the exports: a failed open that leaves state
// behind, a cursor that runs backwards, a member writing past the buffer it was
// given, a temporary file left after ArchClose, and work beyond the engine's
// bound for the open archive (bytes decoded, skips and replays included, within
// 64 MiB plus twice the declared sizes; key derivation within its budget, but
// for the first key), read after every call through RARGetWork.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/block_mutator.h"
#include "fuzz/host_mode.h"
#include "fuzz/host_stream.h"
#include "plugin/arcunpack.h"
#include "plugin/records.h"
#include "rarlib/rar.h"

namespace {

std::string gDir;      // private TEMP folder
std::string gDestNarrow;
std::u16string gDest;  // extraction target inside it

const char16_t kRight[] = u"password";
const char16_t kWrong[] = u"wrong";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool FolderEmpty() {
  DIR* d = opendir(gDir.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  }
  closedir(d);
  return empty;
}

// The engine's work bound for the archive open on `c`.
void CheckWork(const ArchContext* c) {
  if (c->state == nullptr || c->state->handle == nullptr) return;
  RARWork w{};
  Check(RARGetWork(c->state->handle, &w) == 0);
  Check(w.DecodedBytes <= w.DecodeLimit);
  Check(w.KdfRounds <= w.KdfBudget || w.Derivations <= 1);
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// Where each volume starts: every "Rar!\x1A\x07" after the first one found.
std::vector<size_t> VolumeStarts(const uint8_t* data, size_t size) {
  static const uint8_t kSig[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  std::vector<size_t> starts = {0};
  bool first = true;
  for (size_t i = 0; i + sizeof kSig <= size && starts.size() < 8;) {
    const void* hit = memmem(data + i, size - i, kSig, sizeof kSig);
    if (hit == nullptr) break;
    const size_t at = size_t(static_cast<const uint8_t*>(hit) - data);
    if (!first) starts.push_back(at);
    first = false;
    i = at + sizeof kSig;
  }
  return starts;
}

// The file name of volume `v` (0 first) of a set.
std::string VolumeName(size_t v, bool old_names) {
  if (!old_names) return "/v.part" + std::to_string(v + 1) + ".rar";
  if (v == 0) return "/v.rar";
  char ext[16];  // room for any unsigned value
  std::snprintf(ext, sizeof ext, ".r%02u", unsigned(v - 1));
  return std::string("/v") + ext;
}

class Session {
 public:
  Session(const uint8_t* data, size_t size, HostMode mode) : data_(data), size_(size), mode_(mode) {}

  // Returns true when the archive showed encryption.
  bool Run(const char16_t* password) {
    ArchContext c = {};
    if (password != nullptr) Check(ArchSetEncryptionKey(&c, password) == ARCH_OK);
    const int32_t rc = Open(&c);
    if (rc != ARCH_OK) {
      // A failed spill (a base-library status, or no temporary path) leaves the
      // context as it was, the password included; any other failure empties it.
      const bool spill_failed = rc < 0 || rc == ARCH_E_FILE;
      Check(c.state == nullptr && c.spill == nullptr && (spill_failed || c.index == nullptr));
      Close(&c);
      return rc == ARCH_E_EMPTY && size_ > 20;
    }
    Check(c.memberCount > 0 && c.currentIndex == 0 && c.memberName != nullptr);
    CheckWork(&c);
    Walk(&c);
    if (mode_.reopen_and_find && !last_.empty() && Open(&c) == ARCH_OK) {
      ArchFindItemByPath(&c, last_.c_str());
      CheckWork(&c);
    }
    Close(&c);
    return encrypted_;
  }

 private:
  int32_t Open(ArchContext* c) {
    const std::vector<size_t> starts = VolumeStarts(data_, size_);
    if (starts.size() > 1) {
      // A volume set: every volume a file, opened by the first one's name.
      for (size_t v = 0; v < starts.size(); ++v) {
        const size_t end = v + 1 < starts.size() ? starts[v + 1] : size_;
        const std::string name = gDir + VolumeName(v, mode_.old_volume_names);
        if (!WriteFile(name, data_ + starts[v], end - starts[v])) return ARCH_E_OPEN;
        volumes_.push_back(name);
      }
      return ArchOpenFile(c, Wide(volumes_.front()).c_str(), 0);
    }
    std::u16string path;
    if (mode_.caller_path) {
      const std::string spill = gDir + "/spill.rar";
      if (!WriteFile(spill, nullptr, 0)) return ARCH_E_OPEN;
      volumes_.push_back(spill);
      path = Wide(spill);
    }
    const char16_t* temp = path.empty() ? nullptr : path.c_str();
    if (!mode_.stream) return ArchOpenBuffer(c, data_, uint32_t(size_), 0, temp);
    HostStream s(data_, size_, mode_.stream_lies);
    return ArchOpenStream(c, &s, temp);
  }

  void Close(ArchContext* c) {
    ArchClose(c);
    Check(c->state == nullptr && c->index == nullptr && c->spill == nullptr &&
          c->memberName == nullptr);
    for (const std::string& v : volumes_) unlink(v.c_str());
    volumes_.clear();
    Check(FolderEmpty());
  }

  // Extracts the member at the cursor; with a password plan, a failed encrypted
  // member is tried once more under the other password.
  int32_t Extract(ArchContext* c, bool to_file) {
    int32_t rc;
    if (to_file) {
      rc = ArchReadMemberToFile(c, gDest.c_str());
      unlink(gDestNarrow.c_str());
    } else {
      // Exactly the declared size, so a write past it is caught by ASan.
      const uint32_t n = c->unpackedSize < (1u << 20) ? c->unpackedSize : (1u << 20);
      std::vector<uint8_t> buffer(n == 0 ? 1 : n);
      rc = ArchReadMemberToBuffer(c, buffer.data(), n);
    }
    CheckWork(c);
    return rc;
  }

  void Walk(ArchContext* c) {
    bool to_file = mode_.first_to_file;
    for (int steps = 0; steps < c->memberCount + 2 && c->currentIndex < c->memberCount; ++steps) {
      const bool member_encrypted = c->flags[5] != 0;
      encrypted_ |= member_encrypted;
      last_ = c->memberName;
      ArchDoesMemberExist(c, last_.c_str());
      const int32_t before = c->currentIndex;
      if (mode_.skip_odd && (before & 1)) {
        const int32_t next = ArchNextItem(c);
        CheckWork(c);
        if (next == ARCH_NO_ITEM) break;
        Check(c->currentIndex > before);
        continue;
      }
      if (mode_.passwords == HostMode::kSwitchEveryMember) {
        ArchSetEncryptionKey(c, (before & 1) ? kWrong : kRight);
      }
      int32_t rc = Extract(c, to_file);
      to_file = false;
      Check(c->currentIndex >= before);
      if (rc != ARCH_OK && c->currentIndex == before && member_encrypted &&
          mode_.passwords >= HostMode::kWrongThenRetry) {
        // The cursor stayed on the member: try the other password.
        const bool wrong_now = mode_.passwords == HostMode::kWrongThenRetry || (before & 1);
        ArchSetEncryptionKey(c, wrong_now ? kRight : kWrong);
        rc = Extract(c, false);
        Check(c->currentIndex >= before);
        if (mode_.passwords == HostMode::kWrongThenRetry) ArchSetEncryptionKey(c, kWrong);
      }
      if (c->currentIndex == before && ArchNextItem(c) == ARCH_NO_ITEM) break;
    }
  }

  const uint8_t* data_;
  size_t size_;
  HostMode mode_;
  std::vector<std::string> volumes_;
  std::u16string last_;
  bool encrypted_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory-backed folder when there is one: spills and extractions never wait for a disk.
  std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  tmpl += "/arcunpack-fuzz-host-XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) abort();
  gDir = tmpl;
  setenv("TEMP", gDir.c_str(), 1);
  gDestNarrow = gDir + "/member.out";
  gDest = Wide(gDestNarrow);
  atexit([] { rmdir(gDir.c_str()); });
  ArchInitInfo info;
  ArchInit(&info);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int entropy) {
  return MutateArchive(data, size, max_size, entropy);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const HostMode mode = HostMode::From(data[size - 1]);
  switch (mode.passwords) {
    case HostMode::kNoneThenRight:
      if (Session(data, size, mode).Run(nullptr)) Session(data, size, mode).Run(kRight);
      break;
    case HostMode::kRight:
      Session(data, size, mode).Run(kRight);
      break;
    default:
      Session(data, size, mode).Run(kWrong);
      break;
  }
  return 0;
}
