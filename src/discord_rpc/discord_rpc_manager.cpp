#include "discord_rpc/discord_rpc_manager.hpp"

#include <fmt/format.h>

#include <thread>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "discord_rpc/activity_mapping.hpp"

namespace kivo {

DiscordRpcManager::DiscordRpcManager(const std::string& default_app_id, uint64_t start_time,
                                     DiscordIpcEndpoint endpoint)
    : default_app_id_(trim(default_app_id)),
      start_time_(start_time),
      endpoint_(std::move(endpoint)),
      current_app_id_(default_app_id_) {}

DiscordStatus DiscordRpcManager::snapshot() const { return {connected_, current_app_id_, last_error_}; }

void DiscordRpcManager::drop_client() {
  if (client_) client_->close();
  client_.reset();
  connected_ = false;
}

bool DiscordRpcManager::ensure_connected() {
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

DiscordStatus DiscordRpcManager::apply(const PresenceActivity& activity) {
  std::lock_guard lock(mutex_);
  auto desired = desired_app_id(activity, default_app_id_);
  if (desired != current_app_id_) {
    if (client_) (void)client_->clear_activity();
    drop_client();
    current_app_id_ = desired;
  }
  if (!ensure_connected()) return snapshot();

  auto payload = discord_activity_for(activity, start_time_, unix_now());
  auto send = [&]() -> std::expected<void, std::string> {
    if (!client_) return std::unexpected(std::string("Discord IPC client not initialized"));
    return client_->set_activity(payload);
  };
  auto sent = send();
  if (sent) {
    last_error_.reset();
    return snapshot();
  }
  // The peer may have restarted since the last publication: one fresh connection, one more send.
  auto first_failure = send_failure_prefix(activity) + sent.error();
  drop_client();
  if (!ensure_connected()) {
    last_error_ = first_failure;
    return snapshot();
  }
  if (auto again = send(); !again) {
    drop_client();
    last_error_ = send_failure_prefix(activity) + again.error();
  }
  return snapshot();
}

void DiscordRpcManager::publish_in_background(PresenceActivity activity) {
  try {
    std::thread([self = shared_from_this(), activity = std::move(activity)] { self->apply(activity); }).detach();
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    last_error_ = fmt::format("could not start the presence publication: {}", e.what());
  }
}

DiscordStatus DiscordRpcManager::clear() {
  std::lock_guard lock(mutex_);
  if (connected_ && client_) {
    if (auto cleared = client_->clear_activity(); !cleared) {
      connected_ = false;
      last_error_ = "clear_activity failed: " + cleared.error();
    }
  }
  return snapshot();
}

DiscordStatus DiscordRpcManager::status() const {
  std::lock_guard lock(mutex_);
  return snapshot();
}

void DiscordRpcManager::shutdown() {
  std::lock_guard lock(mutex_);
  if (client_) (void)client_->clear_activity();
  drop_client();
}

}  // namespace kivo
