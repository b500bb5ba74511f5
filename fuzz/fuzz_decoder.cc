// One decoder alone on raw packed bytes: a solid run of up to eight members
// decoded in turn with the window kept (layout in decoder_input.h). RAR 5 and 7
// take dictionaries up to 64 MiB and members of unknown size.
//
// A decoder is made once per version and dictionary and kept for later inputs,
// as the archive handle keeps it between non-solid members: a non-solid call
// must start afresh whatever came before, so a finding replays on its own. Output is counted, never stored; one
// input may produce at most kOutputCap bytes (the sink then refuses, which ends
// the run).
//
// Traps when a decoder writes more than a member declares, reports success with
// fewer bytes, or hands the sink a null block.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/decoder_input.h"
#include "rarlib/unpack/decoder.h"

namespace {

constexpr uint64_t kOutputCap = uint64_t{16} << 20;

class MemorySource : public rarlib::ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Read(uint8_t* buf, size_t n) override {
    if (n > size_ - pos_) n = size_ - pos_;
    if (n) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return int64_t(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class CountingSink : public rarlib::ByteSink {
 public:
  explicit CountingSink(uint64_t room) : room_(room) {}
  bool Write(const uint8_t* data, size_t n) override {
    if (n && data == nullptr) __builtin_trap();
    if (n > room_) return false;
    room_ -= n;
    count += n;
    return true;
  }
  uint64_t count = 0;

 private:
  uint64_t room_;
};

// One decoder per version and dictionary, made on first use and kept: later
// inputs allocate nothing new, so libFuzzer's leak check has nothing to chase.
std::unique_ptr<rarlib::Decoder> gDecoders[5][12];
bool gTried[5][12];

rarlib::Decoder* DecoderFor(int version_index, int dict_index) {
  std::unique_ptr<rarlib::Decoder>& d = gDecoders[version_index][dict_index];
  if (!gTried[version_index][dict_index]) {
    gTried[version_index][dict_index] = true;
    rarlib::DecoderParams params;
    params.version = fuzzdecoder::kVersions[version_index];
    params.dict_size = uint64_t{1} << (15 + dict_index);
    if (rarlib::CreateDecoder(params, &d) != rarlib::DecodeStatus::kOk) d.reset();
  }
  return d.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdecoder::Input in;
  if (!fuzzdecoder::Parse(data, size, &in) || in.members.empty()) return 0;
  rarlib::Decoder* d = DecoderFor(data[0] % 5, data[1] % 12);
  if (d == nullptr) return 0;
  const bool rar5 = in.version >= 50;
  uint64_t room = kOutputCap;
  for (const fuzzdecoder::Member& m : in.members) {
    const bool unknown = rar5 && m.unpacked == fuzzdecoder::kUnknownSize;
    const uint64_t declared = unknown ? UINT64_MAX : m.unpacked;
    MemorySource src(m.packed, m.packed_size);
    CountingSink sink(room);
    const rarlib::DecodeStatus st = d->Decode(src, declared, m.solid, sink);
    // Streams with an end marker stop there or at the declared size, beyond it
    // only by the filter that straddles it; the others give exactly the
    // declared size on success.
    const bool marked_end = in.version >= 29;
    const uint64_t beyond = marked_end ? uint64_t{4} << 20 : 0;
    if (sink.count > declared && sink.count - declared > beyond) __builtin_trap();
    if (st == rarlib::DecodeStatus::kOk && !marked_end && sink.count != declared) __builtin_trap();
    room -= sink.count;
  }
  return 0;
}
