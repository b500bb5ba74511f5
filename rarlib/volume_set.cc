#include "rarlib/volume_set.h"

#include <cerrno>
#include <cstring>

#include "rarlib/env.h"
#include "rarlib/rar.h"
#include "rarlib/volume_name.h"

namespace rarlib {

int VolumeSet::Open(const std::string& path, const VolumeSource& source) {
  Close();
  names_.clear();
  ids_.clear();
  close_failed_ = false;
  single_ = source.single_volume;
  auto f = std::make_unique<InputFile>();
  const int rc = source.handle >= 0 ? f->Adopt(source.handle) : f->Open(path);
  last_error_ = rc;
  if (rc != 0) return rc;
  names_.assign(1, path);
  ids_.assign(1, f->identity());
  files_.push_back(std::move(f));
  return 0;
}

int VolumeSet::open_error() const {
  switch (last_error_) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ERAR_RESOURCES;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:  // a symbolic link, refused
      return ERAR_EOPEN;
    default:
      // Not a plain file counts as missing; anything else means the volume is there
      // (or was, and changed) but cannot be read.
      return last_error_ == NotPlainError() ? ERAR_EOPEN : ERAR_EREAD;
  }
}

bool VolumeSet::Protects(const FileIdentity& id) const {
  for (const FileIdentity& v : ids_) {
    if (v.SameFile(id)) return true;
  }
  return false;
}

// Closes the lowest open volumes other than `keep` until one more fits under the cap.
void VolumeSet::MakeRoom(size_t keep) {
  size_t open = 0;
  for (auto& p : files_) open += p != nullptr;
  for (size_t i = 0; open >= kMaxOpen && i < files_.size(); ++i) {
    if (i != keep && files_[i]) {
      if (files_[i]->Close() != 0) close_failed_ = true;
      files_[i].reset();
      --open;
    }
  }
}

// Opens the volume after the highest known one, by its derived name.
int VolumeSet::OpenNext(std::unique_ptr<InputFile>* f) {
  std::string name = NextVolumeName(names_.back(), new_numbering_);
  int rc = (*f)->Open(name, false);
  if (rc == ENOENT && new_numbering_) {
    // Volumes renamed by users: the old scheme as a second guess.
    name = NextVolumeName(names_.back(), false);
    rc = (*f)->Open(name, false);
  }
  if (rc != 0) return rc;
  names_.push_back(name);
  ids_.push_back((*f)->identity());
  return 0;
}

InputFile* VolumeSet::Get(size_t index) {
  if (index < files_.size() && files_[index]) return files_[index].get();
  if (index > names_.size() || index >= kMaxVolumes || names_.empty()) return nullptr;
  if (index > 0 && single_) {
    last_error_ = ENOENT;
    return nullptr;
  }
  // Close before opening, so the set never holds more than its cap.
  MakeRoom(index);
  auto f = std::make_unique<InputFile>();
  int rc;
  if (index == names_.size()) {
    rc = OpenNext(&f);
  } else {
    rc = f->Open(names_[index], index == 0);
    if (rc == 0 && !f->identity().Unchanged(ids_[index])) rc = ESTALE;
  }
  last_error_ = rc;
  if (rc != 0) return nullptr;
  if (files_.size() <= index) files_.resize(index + 1);
  files_[index] = std::move(f);
  return files_[index].get();
}

bool VolumeSet::Close() {
  bool ok = !close_failed_;
  for (auto& f : files_) {
    if (f && f->Close() != 0) ok = false;
  }
  files_.clear();
  return ok;
}

int64_t PartSource::Read(uint8_t* buf, size_t n) {
  while (index_ < parts_->size()) {
    const Part& p = (*parts_)[index_];
    if (done_ >= p.size) {
      ++index_;
      done_ = 0;
      continue;
    }
    if (p.cached != nullptr) {
      const uint64_t left = p.size - done_;
      const size_t take = left < n ? static_cast<size_t>(left) : n;
      std::memcpy(buf, p.cached + done_, take);
      done_ += take;
      return static_cast<int64_t>(take);
    }
    InputFile* f = volumes_->Get(p.volume);
    if (f == nullptr) {
      error_ = volumes_->open_error();
      return -1;
    }
    uint64_t left = p.size - done_;
    size_t want = left < n ? static_cast<size_t>(left) : n;
    int64_t got = f->ReadAt(p.offset + done_, buf, want);
    if (got < 0) {
      error_ = ERAR_EREAD;
      return -1;
    }
    if (got == 0) {
      // The volume ends inside the part: truncated data.
      error_ = ERAR_BAD_DATA;
      return -1;
    }
    done_ += static_cast<uint64_t>(got);
    return got;
  }
  return 0;
}

}  // namespace rarlib
