#pragma once
#include <gio/gio.h>

#include <optional>
#include <string>

namespace kivo {

// A new reference to the system bus, or to the bus at `address` when one is given (tests run a private
// bus); null when it cannot be reached. The process keeps running when that bus goes away.
GDBusConnection* connect_system_bus(const std::optional<std::string>& address);

}  // namespace kivo
