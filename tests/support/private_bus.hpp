#pragma once
#include <string>

namespace kivo::testing {

// A private message bus (dbus-daemon) for one test, stopped at the end. With `activation` false the bus
// starts no service on demand (the standard session bus starts those installed on the machine, such as a
// notification service or GameMode's daemon, whenever something calls them).
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder, bool activation = true);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

}  // namespace kivo::testing
