/*
 * Runs each request to show, clear or close the presence as a task on one worker thread. Callers
 * only queue tasks; run_and_wait also blocks on a promise until the worker has finished, while
 * background publication returns at once. After a task the worker copies its state into published_
 * under a mutex, and status() reads that copy. The connection state itself therefore needs no
 * lock.
 */
#include "discord_rpc/discord_rpc_manager.hpp"

#include <fmt/format.h>


#include "common/clock.hpp"
#include "common/text.hpp"
#include "discord_rpc/activity_mapping.hpp"

namespace kivo {

// Members initialise in the order the header declares them: current() needs the application id,
// connection flag and last error in place, and the thread starts last.
DiscordRpcManager::DiscordRpcManager(const std::string& default_app_id, uint64_t start_time,
                                     DiscordIpcEndpoint endpoint)
    : default_app_id_(trim(default_app_id)),
      start_time_(start_time),
      endpoint_(std::move(endpoint)),
      current_app_id_(default_app_id_),
      published_(current()),
      worker_([this] { work_loop(); }) {}

DiscordRpcManager::~DiscordRpcManager() {
  {
    // Set under the lock, so the worker cannot check the condition, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_ready_.notify_one();
  worker_.join();
}

DiscordStatus DiscordRpcManager::apply(const PresenceActivity& activity) {
  return run_and_wait([&] { publish(activity); });
}

void DiscordRpcManager::publish_in_background(PresenceActivity activity) {
  enqueue({[this, activity = std::move(activity)] { publish(activity); }});
}

DiscordStatus DiscordRpcManager::clear() {
  return run_and_wait([this] { clear_now(); });
}

DiscordStatus DiscordRpcManager::status() const {
  std::lock_guard lock(status_mutex_);
  return published_;
}

void DiscordRpcManager::shutdown() {
  run_and_wait([this] { shutdown_now(); });
}

void DiscordRpcManager::enqueue(Task task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_ready_.notify_one();
}

DiscordStatus DiscordRpcManager::run_and_wait(std::function<void()> work) {
  std::promise<DiscordStatus> outcome;
  auto finished = outcome.get_future();
  // The task points at a promise on this stack frame, which stays alive because get() blocks.
  // Called from the worker itself, this would wait for ever.
  enqueue({std::move(work), &outcome});
  return finished.get();
}

void DiscordRpcManager::work_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task.work();
    } catch (const std::exception& e) {
      last_error_ = fmt::format("presence publication failed: {}", e.what());
    }
    const auto now = current();
    {
      // Published before the promise is set, so a caller back from apply sees this result or a
      // newer one in status().
      std::lock_guard lock(status_mutex_);
      published_ = now;
    }
    if (task.outcome) task.outcome->set_value(now);
  }
}

DiscordStatus DiscordRpcManager::current() const { return {connected_, current_app_id_, last_error_}; }

void DiscordRpcManager::drop_client() {
  if (client_) client_->close();
  client_.reset();
  connected_ = false;
}

bool DiscordRpcManager::ensure_connected() {
  // After a failed clear a client remains while connected_ is false; a successful reconnect then
  // replaces it, and the move assignment closes its old socket.
  if (connected_ && client_) return true;
  auto client = DiscordIpcClient::connect(endpoint_, current_app_id_);
  if (!client) {
    client_.reset();
    connected_ = false;
    last_error_ = fmt::format("Discord IPC unreachable (discord-ipc-0): {}", client.error());
    return false;
  }
  client_ = std::move(*client);
  connected_ = true;
  last_error_.reset();
  return true;
}

void DiscordRpcManager::publish(const PresenceActivity& activity) {
  auto desired = desired_app_id(activity, default_app_id_);
  if (desired != current_app_id_) {
    // The handshake ties a connection to one application id, so a new id needs a new connection;
    // the old activity is cleared first, on a best-effort basis.
    if (client_) (void)client_->clear_activity();
    drop_client();
    current_app_id_ = desired;
  }
  if (!ensure_connected()) return;

  auto payload = discord_activity_for(activity, start_time_, unix_now());
  auto sent = client_->set_activity(payload);
  if (sent) {
    last_error_.reset();
    return;
  }
  // The peer may have restarted since the last publication: one fresh connection, one more send.
  auto first_failure = send_failure_prefix(activity) + sent.error();
  drop_client();
  if (!ensure_connected()) {
    // Reports the failed send in place of the reconnect error that ensure_connected has just
    // stored.
    last_error_ = first_failure;
    return;
  }
  if (auto again = client_->set_activity(payload); !again) {
    drop_client();
    last_error_ = send_failure_prefix(activity) + again.error();
  }
}

void DiscordRpcManager::clear_now() {
  if (!connected_ || !client_) return;
  if (auto cleared = client_->clear_activity(); !cleared) {
    connected_ = false;
    last_error_ = "clear_activity failed: " + cleared.error();
  }
}

void DiscordRpcManager::shutdown_now() {
  if (client_) (void)client_->clear_activity();
  drop_client();
}

}  // namespace kivo
