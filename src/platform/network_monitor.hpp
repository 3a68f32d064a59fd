#pragma once
#include <functional>

namespace kivo {

// What the system says about the connection: whether there is a network at all, and whether it is
// metered (paid by the amount, a phone's hotspot). Thread contract: any thread; on_change once, before
// the first metered() or available().
class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // Starts watching on the first call; until the system has answered (a bounded wait) it reads false.
  virtual bool metered() = 0;
  // Whether the system has a network to reach other hosts through (NetworkManager connected, or a
  // default route). Never waits: starts watching on the first call and reads true until the system has
  // answered, so that a system that cannot tell never holds a download back.
  virtual bool available() = 0;
  // `changed` runs after every change of metered() or available(), on a thread of the monitor's.
  virtual void on_change(std::function<void()> changed) = 0;
};

// Where nothing can tell: a network, never metered.
class NoNetworkMonitor final : public NetworkMonitor {
 public:
  bool metered() override { return false; }
  bool available() override { return true; }
  void on_change(std::function<void()>) override {}
};

}  // namespace kivo
