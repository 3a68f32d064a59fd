#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "discord_rpc/discord_ipc_client.hpp"
#include "discord_rpc/presence_activity.hpp"

namespace kivo {

// The player's activity as the local Discord client shows it. One per process. Every operation may be
// called from any thread; the connection is used by one worker thread alone, which carries out
// publications in the order they were asked for, so two never interleave on the connection and a late
// one never overtakes an earlier one. Nothing here ever fails the caller: problems end up in the status's
// last error.
class DiscordRpcManager {
 public:
  DiscordRpcManager(const std::string& default_app_id, uint64_t start_time, DiscordIpcEndpoint endpoint);
  ~DiscordRpcManager();  // finishes the publication under way; those still waiting are dropped
  DiscordRpcManager(const DiscordRpcManager&) = delete;
  DiscordRpcManager& operator=(const DiscordRpcManager&) = delete;

  // Publishes `activity` and waits for the outcome: switches the application id when needed, connects
  // when not connected, sends, and reconnects once when the send fails.
  DiscordStatus apply(const PresenceActivity& activity);
  // Queues the same publication and returns at once; the outcome shows in a later status().
  void publish_in_background(PresenceActivity activity);
  // Removes the activity when connected; never connects.
  DiscordStatus clear();
  // A snapshot; never waits for the connection.
  DiscordStatus status() const;
  // Clears the activity (failure ignored) and closes the connection. Later applies connect again.
  void shutdown();

 private:
  // A piece of work for the worker, run after everything queued before it. The status it leaves is
  // published, and handed to `outcome` when someone waits for it.
  struct Task {
    std::function<void()> work;
    std::promise<DiscordStatus>* outcome = nullptr;
  };
  void enqueue(Task task);
  DiscordStatus run_and_wait(std::function<void()> work);
  void work_loop();

  // The worker's own: only it touches these.
  void publish(const PresenceActivity& activity);
  void clear_now();
  void shutdown_now();
  bool ensure_connected();
  void drop_client();
  DiscordStatus current() const;

  const std::string default_app_id_;
  const uint64_t start_time_;
  const DiscordIpcEndpoint endpoint_;
  std::string current_app_id_;
  std::optional<DiscordIpcClient> client_;
  bool connected_ = false;
  std::optional<std::string> last_error_;

  mutable std::mutex status_mutex_;
  DiscordStatus published_;  // guarded by status_mutex_: the worker's state after its last piece of work

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Task> queue_;  // guarded by queue_mutex_, with stopping_
  bool stopping_ = false;
  std::thread worker_;  // last: starts once everything above is built
};

}  // namespace kivo
