/*
 * Connects to a message bus, blocking the caller until that succeeds or fails, and drops the
 * error's details.
 */
#include "platform/linux/system_bus.hpp"

namespace kivo {

GDBusConnection* connect_system_bus(const std::optional<std::string>& address) {
  GDBusConnection* bus = nullptr;
  if (address) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, nullptr);
  } else {
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  }
  // g_bus_get_sync returns the process's shared connection, which by default ends the process on
  // close.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace kivo
