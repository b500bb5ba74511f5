// One archive opened through the plug-in, by path, from memory or through a host stream,
// exactly as a scanning engine would hand it over. The session owns the host-side records
// (the zero-filled context, the mapped bytes, the host stream) for the life of the open,
// and knows which of the candidate passwords is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/arcunpack.h"
#include "tools/archost/loader.h"

namespace archost {

enum class Via { File, Buffer, Stream };

class HostFileStream;

class Session {
 public:
  explicit Session(const PluginApi& api);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets the password (before opening, or before retrying a member). Returns the
  // plug-in's code.
  int32_t setPassword(const std::string& utf8);

  // Opens an archive file through the chosen path of the plug-in. With candidate
  // passwords, an open that finds no member (encrypted headers and a password that does
  // not fit) is tried again with each further candidate; the one that opened stays in use.
  int32_t openPath(const std::string& path, Via via, const std::vector<std::string>& passwords,
                   std::string& error);

  // Opens bytes held by the caller (they must outlive the session) with ArchOpenBuffer.
  int32_t openBytes(const uint8_t* data, uint32_t size);

  // Runs `attempt` (one extraction of the member at the cursor); when an encrypted member
  // fails and the plug-in stayed on it, sets each other candidate password in turn and
  // runs it again. The last password set stays in use.
  template <typename Attempt>
  int32_t extractWithPasswords(const std::vector<std::string>& passwords, Attempt&& attempt) {
    const int32_t at = ctx_.currentIndex;
    int32_t rc = attempt();
    for (size_t i = 0; i < passwords.size() && rc != ARCH_OK; ++i) {
      if (i == inUse_) continue;
      if (ctx_.currentIndex != at || ctx_.flags[5] == 0) break;
      setPassword(passwords[i]);
      inUse_ = i;
      rc = attempt();
    }
    return rc;
  }

  ArchContext& context() { return ctx_; }
  const PluginApi& api() const { return api_; }

 private:
  int32_t openOnce(const std::string& path, Via via, std::string& error);

  const PluginApi& api_;
  ArchContext ctx_{};
  void* map_ = nullptr;
  size_t mapSize_ = 0;
  std::unique_ptr<HostFileStream> stream_;
  size_t inUse_ = 0;  // index of the candidate password set last
};

}  // namespace archost
