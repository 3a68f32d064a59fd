#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/settings.hpp"
#include "core/event_sink.hpp"
#include "platform/network_monitor.hpp"
#include "platform/sleep_watch.hpp"

namespace kivo {

// What the page is told about the connection.
struct NetworkView {
  bool offline = false;       // the last catalogue load reached neither the catalogue nor the feed
  bool metered = false;       // the system says the connection is metered
  bool updates_wait = false;  // metered, and the settings do not allow updates on metered connections:
                              // the automatic update waits (an update the player starts does not)
  bool operator==(const NetworkView&) const = default;
};

// The reply of `get_network_state` (camelCase keys) and the payload of "network-state" (snake_case keys).
Json network_view_reply(const NetworkView& view);
Json network_view_event(const NetworkView& view);

// Keeps NetworkView and publishes "network-state" whenever it changes, once the page has asked for it the
// first time (which starts the metered check, so that front ends that never ask never start it). Tells
// downloads what the system says about the connection.
// Thread contract: any thread; the lock guards single reads and writes of the state.
class NetworkState {
 public:
  NetworkState(std::shared_ptr<NetworkMonitor> monitor, std::shared_ptr<EventSink> events,
               std::shared_ptr<SettingsState> settings,
               std::shared_ptr<SleepWatch> sleep = std::make_shared<NoSleepWatch>());
  // The watchers go first, so that none of their calls arrives while the rest goes away.
  ~NetworkState() {
    sleep_.reset();
    monitor_.reset();
  }
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;

  NetworkView view();
  // Every catalogue load says whether the game service answered.
  void service_reached(bool reached);
  // The settings were saved: whether updates wait may have changed.
  void settings_changed() { publish_if_changed(); }

  // For downloads, and never waiting: whether the system says it has no network at all, and a count that
  // grows whenever the connections a download holds open should be made afresh (the network came back,
  // the machine woke from a suspend). The first call starts watching.
  bool system_offline();
  uint64_t reconnects();

 private:
  NetworkView current(bool metered) const;
  void publish_if_changed();

  void network_changed();

  std::shared_ptr<NetworkMonitor> monitor_;
  std::shared_ptr<SleepWatch> sleep_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<SettingsState> settings_;
  mutable std::mutex mutex_;
  bool offline_ = false;
  bool watching_ = false;
  std::optional<NetworkView> published_;
  bool was_available_ = true;
  std::atomic<uint64_t> reconnects_{0};
};

}  // namespace kivo
