// The files of a volume set, opened on demand, and a byte source that reads a
// member's packed data across them.
#ifndef RARLIB_VOLUME_SET_H_
#define RARLIB_VOLUME_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rarlib/file_io.h"
#include "rarlib/unpack/decoder.h"

namespace rarlib {

// Upper bound on the volumes one handle follows.
constexpr size_t kMaxVolumes = 100000;

// How the first volume is reached.
struct VolumeSource {
  intptr_t handle = -1;        // a descriptor the caller holds open, or -1: open the path
  bool single_volume = false;  // never look for sibling volumes
};

// Each volume is opened once by name and then known by its identity: a volume
// closed to stay under the cap and opened again must be the same, unchanged
// file, or it counts as unavailable. Later volumes are found by names derived
// from the first, and a symbolic link there is refused.
class VolumeSet : public ProtectedFiles {
 public:
  // Opens the first file. 0, or the errno of the failed open.
  int Open(const std::string& path, const VolumeSource& source = VolumeSource());
  // Volume `index`, opening it (and the names before it) on demand; null when it
  // does not exist or cannot be opened (last_error() tells why). Only volumes up
  // to one past the highest known are reachable. The set owns the file: the
  // pointer stays valid until the next Get that has to open a volume (which may
  // close this one to stay under the cap of open files), Open, Close or the
  // set's end. A Get of a volume that is open closes nothing.
  InputFile* Get(size_t index);
  // Names later volumes with the new (name.partN.rar) or old scheme.
  void set_new_numbering(bool v) { new_numbering_ = v; }
  size_t known() const { return names_.size(); }
  // errno of the last volume that could not be opened (ENOENT: no such file,
  // ESTALE: the file changed since it was first read).
  int last_error() const { return last_error_; }
  // The ERAR_* code of that failure: ERAR_RESOURCES when the system ran out of
  // descriptors or memory; ERAR_EOPEN when the volume does not exist (no such file,
  // a symbolic link or not a plain file, refused); else ERAR_EREAD (it is there but
  // cannot be read: permissions, an I/O error, changed since it was first read).
  int open_error() const;
  // True when `id` is one of the volumes read so far.
  bool Protects(const FileIdentity& id) const override;
  // Closes every file; false when the OS reported a failure.
  bool Close();

  // Files kept open at most.
  static constexpr size_t kMaxOpen = 8;

 private:
  int OpenNext(std::unique_ptr<InputFile>* f);
  void MakeRoom(size_t keep);
  std::vector<std::string> names_;
  std::vector<FileIdentity> ids_;
  std::vector<std::unique_ptr<InputFile>> files_;
  bool new_numbering_ = false;
  bool single_ = false;
  bool close_failed_ = false;
  int last_error_ = 0;
};

// One piece of a member's packed data.
struct Part {
  size_t volume = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  // Set: the part is read from these bytes (a quick-open record that holds
  // it whole, quick_open.h), not from the volume. Borrowed from the handle.
  const uint8_t* cached = nullptr;
};

// Reads the parts in order as one stream, straight into the caller's buffer.
// `volumes` and `parts` are borrowed and must outlive the source; it asks the
// set for the volume on every read and keeps no file pointer between reads.
class PartSource : public ByteSource {
 public:
  PartSource(VolumeSet* volumes, const std::vector<Part>* parts) : volumes_(volumes), parts_(parts) {}
  int64_t Read(uint8_t* buf, size_t n) override;
  // The ERAR_* code of the last failure (a missing volume, a read error).
  int error() const { return error_; }

 private:
  VolumeSet* volumes_;
  const std::vector<Part>* parts_;
  size_t index_ = 0;
  uint64_t done_ = 0;  // bytes read from parts_[index_]
  int error_ = 0;
};

}  // namespace rarlib

#endif  // RARLIB_VOLUME_SET_H_
