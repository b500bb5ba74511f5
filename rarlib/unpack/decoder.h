// The contract between the archive handle and the decoders.
//
// A decoder is a pure machine: packed bytes in (already joined across volumes and
// decrypted), unpacked bytes out. One Decoder object serves one solid run: the handle
// keeps it between members and calls Decode once per member, with `solid` telling
// whether the member continues the previous one's state. A non-solid call resets
// everything. Decoders never read or write files and never allocate more than their
// window and tables (bounded at creation).
#ifndef RARLIB_UNPACK_DECODER_H_
#define RARLIB_UNPACK_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rarlib {

// Source of packed bytes for one member.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buf`. Returns the count (0 at the end of the
  // member's packed data) or -1 on a read or decryption failure.
  virtual int64_t Read(uint8_t* buf, size_t n) = 0;
};

// Receiver of unpacked bytes, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes `n` bytes. Returns false to stop the decoder (write failure).
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  // Where a producer may put the next `n` bytes itself, saving a copy; null when
  // the sink has no such place. Bytes put there count only once they are
  // handed to Write at that same address, which then does not copy them.
  virtual uint8_t* Room(size_t n) {
    (void)n;
    return nullptr;
  }
};

enum class DecodeStatus {
  kOk = 0,
  kBadData,      // malformed or truncated packed data
  kNoMemory,     // window or model could not be allocated
  kUnsupported,  // valid but not supported (e.g. a non-standard filter program)
  kReadError,    // the ByteSource failed
  kWriteError,   // the ByteSink refused
};

// What the file header says about how a member was packed.
struct DecoderParams {
  // Unpack version: 13/15 (RAR 1.5), 20/26 (RAR 2.0), 29 (RAR 2.9/3.x),
  // 50 (RAR 5.0, algorithm 0), 70 (RAR 7, algorithm 1).
  int version = 0;
  // Dictionary (window) size in bytes as the header declares it.
  uint64_t dict_size = 0;
};

// A declared size that is not known: the member decodes to the end of its stream.
constexpr uint64_t kUnknownSize = UINT64_MAX;

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes one member whose header declares `declared` bytes (kUnknownSize:
  // not known). `solid` continues the state left by the previous call, whether
  // that call succeeded or not; false starts afresh.
  //
  // RAR 5 and RAR 3 streams mark their own end, and their output is what an
  // archiver's extractor writes: it stops at the stream's end marker or at the
  // declared size, whichever comes first, except that a filter whose range
  // starts before the declared size is delivered whole (so at most one
  // filter's length, 4 MiB, beyond it). kOk means the stream ended cleanly or
  // the declared size was reached; the caller judges the bytes by the member's
  // checksum. RAR 1.5 and 2.0 streams have no end marker: exactly `declared`
  // bytes go out on kOk, and running out of packed data first is kBadData;
  // after a failed call their run cannot go on (later solid calls answer
  // kBadData).
  virtual DecodeStatus Decode(ByteSource& src, uint64_t declared, bool solid,
                              ByteSink& sink) = 0;
};

// Largest window any decoder allocates; larger declared dictionaries are refused
// with kUnsupported so a hostile header cannot claim huge memory. Decoders size
// the window by what the run can actually reach where they can (never more than
// the declared dictionary).
constexpr uint64_t kMaxWindowSize = uint64_t{1} << 32;  // 4 GiB

// Creates the decoder for `params`. Returns kUnsupported for an unknown version or
// an over-large dictionary, kNoMemory when the window cannot be allocated.
DecodeStatus CreateDecoder(const DecoderParams& params, std::unique_ptr<Decoder>* out);

}  // namespace rarlib

#endif  // RARLIB_UNPACK_DECODER_H_
