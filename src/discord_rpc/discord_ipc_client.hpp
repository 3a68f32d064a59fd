#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/folders.hpp"

namespace kivo {

// Where and how the local Discord client is reached. Replies are read with a size bound and a time
// limit so that a misbehaving peer can neither hang the launcher nor make it allocate without end.
struct DiscordIpcEndpoint {
  Folders folders;
  std::chrono::milliseconds reply_timeout{2000};
  size_t max_reply_bytes = 64 * 1024;
};

// The sockets "discord-ipc-0" … "discord-ipc-9", in the order they are tried: the first of
// $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP that is set (else /tmp), then its Flatpak and Snap subfolders.
std::vector<std::filesystem::path> discord_socket_candidates(const Folders& folders);

// One connection to the local Discord client over its IPC protocol (frames of little-endian opcode and
// length, then a JSON payload). Failures are the description of what went wrong. Not thread-safe: the
// presence manager uses it from its one worker thread.
class DiscordIpcClient {
 public:
  // Opens the first candidate socket that accepts, sends the handshake for `app_id` and checks that the
  // reply is a READY dispatch.
  static std::expected<DiscordIpcClient, std::string> connect(const DiscordIpcEndpoint& endpoint,
                                                              const std::string& app_id);

  DiscordIpcClient(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient& operator=(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;
  ~DiscordIpcClient();

  // SET_ACTIVITY for this process; `activity` null clears it. An ERROR event in the reply is a failure
  // carrying the peer's message.
  std::expected<void, std::string> set_activity(const Json& activity);
  std::expected<void, std::string> clear_activity() { return set_activity(Json(nullptr)); }
  void close();

 private:
  DiscordIpcClient(int fd, const DiscordIpcEndpoint& endpoint);

  int fd_ = -1;
  std::chrono::milliseconds reply_timeout_;
  size_t max_reply_bytes_;
};

}  // namespace kivo
