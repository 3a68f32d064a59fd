/*
 * Combines what catalogue loads report, the monitor's metered flag and the settings into one view.
 * Changes end in publish_if_changed, which compares a fresh view with the last one sent and emits
 * only a difference, and nothing before view() has been called. Apart from that it counts
 * reconnects, fed by wake-ups and by the network coming back.
 */
#include "app/network_state.hpp"

namespace kivo {

Json network_view_reply(const NetworkView& view) {
  return Json{{"offline", view.offline}, {"metered", view.metered}, {"updatesWait", view.updates_wait}};
}

Json network_view_event(const NetworkView& view) {
  return Json{{"offline", view.offline}, {"metered", view.metered}, {"updates_wait", view.updates_wait}};
}

NetworkState::NetworkState(std::shared_ptr<NetworkMonitor> monitor, std::shared_ptr<EventSink> events,
                           std::shared_ptr<SettingsState> settings, std::shared_ptr<SleepWatch> sleep)
    : monitor_(std::move(monitor)), sleep_(std::move(sleep)), events_(std::move(events)), settings_(std::move(settings)) {
  monitor_->on_change([this] { network_changed(); });
  sleep_->on_wake([this] { ++reconnects_; });
}

bool NetworkState::system_offline() {
  sleep_->start();
  return !monitor_->available();
}

uint64_t NetworkState::reconnects() {
  sleep_->start();
  return reconnects_.load();
}

// A network that comes back finds a download's connections dead or stuck in their back-off: they are
// made afresh at once.
void NetworkState::network_changed() {
  const bool available = monitor_->available();
  bool back = false;
  {
    std::lock_guard lock(mutex_);
    // Only the step from away to available counts; was_available_ starts true, so a first report
    // of an available network adds nothing.
    back = available && !was_available_;
    was_available_ = available;
  }
  if (back) ++reconnects_;
  publish_if_changed();
}

// Reads the settings before taking the lock. Without a settings object metered updates count as
// not allowed, so a metered connection makes them wait.
NetworkView NetworkState::current(bool metered) const {
  const bool allowed = settings_ && settings_->get().allow_metered_updates;
  std::lock_guard lock(mutex_);
  return {offline_, metered, metered && !allowed};
}

NetworkView NetworkState::view() {
  const auto view = current(monitor_->metered());
  std::lock_guard lock(mutex_);
  watching_ = true;
  published_ = view;  // what the page now knows
  return view;
}

void NetworkState::service_reached(bool reached) {
  {
    std::lock_guard lock(mutex_);
    if (offline_ == !reached) return;
    offline_ = !reached;
  }
  publish_if_changed();
}

void NetworkState::publish_if_changed() {
  {
    std::lock_guard lock(mutex_);
    if (!watching_) return;
  }
  // Built with the lock released, because current() takes the same mutex, which is not recursive.
  const auto view = current(monitor_->metered());
  {
    std::lock_guard lock(mutex_);
    if (published_ == view) return;
    published_ = view;
  }
  (void)events_->emit(event_names::network_state, network_view_event(view));
}

}  // namespace kivo
