// How fuzz_host drives the exports for one input, read from the input's last
// byte (which also stays part of the archive); a volume set is always opened
// from files with ArchOpenFile:
//   bit 0    open through a host stream (ArchOpenStream), else from memory; for
//            a volume set: old volume names (.rar, .r00, ...), else .partN.rar
//   bit 1    spill into a caller path
//   bits 2-3 passwords: none, then "password" once encryption shows; "password"
//            from the start; a wrong one, with a retry of each failed encrypted
//            member under "password" and back; or switching between the two on
//            every member, with a retry under the other one
//   bit 4    every odd member skipped with ArchNextItem
//   bit 5    the first extracted member goes to a file, the rest to memory
//   bit 6    afterwards the same bytes are opened again on the same context
//            and the last member name seen is looked up with ArchFindItemByPath
//   bit 7    the host stream claims one byte more than it holds
#ifndef FUZZ_HOST_MODE_H_
#define FUZZ_HOST_MODE_H_

#include <cstdint>

struct HostMode {
  enum Passwords { kNoneThenRight = 0, kRight = 1, kWrongThenRetry = 2, kSwitchEveryMember = 3 };
  bool stream;
  bool caller_path;
  Passwords passwords;
  bool skip_odd;
  bool first_to_file;
  bool reopen_and_find;
  bool stream_lies;
  bool old_volume_names;

  static HostMode From(uint8_t b) {
    return HostMode{(b & 1) != 0,    (b & 2) != 0,    Passwords((b >> 2) & 3), (b & 0x10) != 0,
                    (b & 0x20) != 0, (b & 0x40) != 0, (b & 0x80) != 0, (b & 1) != 0};
  }
};

#endif  // FUZZ_HOST_MODE_H_
