#pragma once
#include <functional>

namespace kivo {

// Whether the system says the connection is metered (paid by the amount, a phone's hotspot). Thread
// contract: any thread; on_change once, before the first metered().
class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // Starts watching on the first call; until the system has answered (a bounded wait) it reads false.
  virtual bool metered() = 0;
  // `changed` runs after every change of metered(), on a thread of the monitor's.
  virtual void on_change(std::function<void()> changed) = 0;
};

// Where nothing can tell: never metered.
class NoNetworkMonitor final : public NetworkMonitor {
 public:
  bool metered() override { return false; }
  void on_change(std::function<void()>) override {}
};

}  // namespace kivo
