#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/sleep_inhibitor.hpp"

namespace kivo {

// systemd-logind's inhibitor lock: Manager.Inhibit("sleep", "Kivo Client", why, "block") on the system bus
// answers a file descriptor, and the lock lasts until that descriptor is closed. `bus_address` replaces
// the system bus (tests use a private bus). The bus is connected on first use; no bus or no logind
// makes hold() answer false quickly.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor(std::optional<std::string> bus_address = std::nullopt);

}  // namespace kivo
