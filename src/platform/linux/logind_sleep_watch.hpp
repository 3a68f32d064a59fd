#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/sleep_watch.hpp"

namespace kivo {

// systemd-logind's Manager.PrepareForSleep(false) on the system bus, the signal it sends when the machine
// has resumed, followed on a thread of its own with a main context of its own. `bus_address` replaces
// the system bus (tests use a private bus). No bus or no logind: nothing is ever told.
std::unique_ptr<SleepWatch> make_logind_sleep_watch(std::optional<std::string> bus_address = std::nullopt);

}  // namespace kivo
