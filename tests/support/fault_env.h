// A file environment for the engine that fails on command, in front of the
// real one: opens of chosen names, reads past an offset, writes past a byte
// allowance (a full disk). Installed process-wide for its lifetime.
// Header-only, for the test programs that link the RAR engine.
#ifndef TESTS_SUPPORT_FAULT_ENV_H_
#define TESTS_SUPPORT_FAULT_ENV_H_

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rarlib/env.h"

namespace testsupport {

class FaultEnv : public rarlib::FileEnv {
 public:
  FaultEnv() : base_(rarlib::DefaultFileEnv()) { rarlib::SetFileEnv(this); }
  ~FaultEnv() override { rarlib::SetFileEnv(nullptr); }
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  // Opens of a path ending in `suffix` fail with `err`.
  void FailOpen(const std::string& suffix, int err) { open_faults_[suffix] = err; }
  // Reads that reach offset `at` or beyond fail with `err` (EIO).
  void FailReadsFrom(uint64_t at, int err = EIO) {
    read_from_ = at;
    read_err_ = err;
  }
  // Writes fail with ENOSPC once `bytes` in total have been written.
  void DiskFullAfter(int64_t bytes) { write_left_ = bytes; }
  int opens() const { return opens_; }

  int OpenReadable(const std::string& path, bool follow,
                   std::unique_ptr<rarlib::ReadableFile>* out) override {
    ++opens_;
    for (const auto& f : open_faults_) {
      if (path.size() >= f.first.size() &&
          path.compare(path.size() - f.first.size(), f.first.size(), f.first) == 0) {
        return f.second;
      }
    }
    std::unique_ptr<rarlib::ReadableFile> real;
    const int rc = base_->OpenReadable(path, follow, &real);
    if (rc == 0) out->reset(new Readable(this, std::move(real)));
    return rc;
  }
  int AdoptReadable(intptr_t handle, std::unique_ptr<rarlib::ReadableFile>* out) override {
    ++opens_;
    std::unique_ptr<rarlib::ReadableFile> real;
    const int rc = base_->AdoptReadable(handle, &real);
    if (rc == 0) out->reset(new Readable(this, std::move(real)));
    return rc;
  }
  int OpenWritable(const std::string& path, std::unique_ptr<rarlib::WritableFile>* out) override {
    std::unique_ptr<rarlib::WritableFile> real;
    const int rc = base_->OpenWritable(path, &real);
    if (rc == 0) out->reset(new Writable(this, std::move(real)));
    return rc;
  }

 private:
  class Readable : public rarlib::ReadableFile {
   public:
    Readable(FaultEnv* env, std::unique_ptr<rarlib::ReadableFile> f) : env_(env), f_(std::move(f)) {}
    int ReadAt(uint64_t offset, uint8_t* buf, size_t n, size_t* got) override {
      *got = 0;
      if (offset + n > env_->read_from_) return env_->read_err_;
      return f_->ReadAt(offset, buf, n, got);
    }
    const rarlib::FileIdentity& identity() const override { return f_->identity(); }
    int Close() override { return f_->Close(); }

   private:
    FaultEnv* env_;
    std::unique_ptr<rarlib::ReadableFile> f_;
  };
  class Writable : public rarlib::WritableFile {
   public:
    Writable(FaultEnv* env, std::unique_ptr<rarlib::WritableFile> f) : env_(env), f_(std::move(f)) {}
    int Empty() override { return f_->Empty(); }
    int Append(const uint8_t* data, size_t n) override {
      if (env_->write_left_ >= 0) {
        if (int64_t(n) > env_->write_left_) return ENOSPC;
        env_->write_left_ -= int64_t(n);
      }
      return f_->Append(data, n);
    }
    const rarlib::FileIdentity& identity() const override { return f_->identity(); }
    int Close() override { return f_->Close(); }

   private:
    FaultEnv* env_;
    std::unique_ptr<rarlib::WritableFile> f_;
  };

  rarlib::FileEnv* base_;
  std::map<std::string, int> open_faults_;
  uint64_t read_from_ = UINT64_MAX;
  int read_err_ = EIO;
  int64_t write_left_ = -1;
  int opens_ = 0;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FAULT_ENV_H_
