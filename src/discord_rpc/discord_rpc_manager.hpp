#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "discord_rpc/discord_ipc_client.hpp"
#include "discord_rpc/presence_activity.hpp"

namespace kivo {

// The player's activity as the local Discord client shows it. One per process, always owned by a
// shared_ptr (background publications keep it alive). Every operation may be called from any thread;
// one lock covers the state and is held across the socket work, so two publications never interleave on
// the connection. Nothing here ever fails the caller: problems end up in the status's last error.
class DiscordRpcManager : public std::enable_shared_from_this<DiscordRpcManager> {
 public:
  DiscordRpcManager(const std::string& default_app_id, uint64_t start_time, DiscordIpcEndpoint endpoint);

  // Publishes `activity` now, on the calling thread: switches the application id when needed, connects
  // when not connected, sends, and reconnects once when the send fails.
  DiscordStatus apply(const PresenceActivity& activity);
  // Runs apply on a new detached thread and returns at once; the outcome shows in a later status().
  void publish_in_background(PresenceActivity activity);
  // Removes the activity when connected; never connects.
  DiscordStatus clear();
  // A snapshot; no socket work.
  DiscordStatus status() const;
  // Clears the activity (failure ignored) and closes the connection. Later applies connect again.
  void shutdown();

 private:
  DiscordStatus snapshot() const;  // caller holds mutex_
  bool ensure_connected();         // caller holds mutex_
  void drop_client();              // caller holds mutex_

  mutable std::mutex mutex_;
  const std::string default_app_id_;
  const uint64_t start_time_;
  const DiscordIpcEndpoint endpoint_;
  std::string current_app_id_;
  std::optional<DiscordIpcClient> client_;
  bool connected_ = false;
  std::optional<std::string> last_error_;
};

}  // namespace kivo
