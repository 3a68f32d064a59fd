/*
 * Puts an object on a message bus that answers for NetworkManager's State, Connectivity and
 * Metered properties and announces changes to them. The constructor connects, registers the object
 * and asks for the name, then hands a private main context to a thread that runs its loop.
 * Property reads are answered on that thread from metered_ and connected_, which the setters
 * change from the caller's thread. Without a connection the setters only store the value. The
 * destructor stops the thread before it closes the connection.
 */
#include "support/stand_in_network_manager.hpp"

namespace kivo::testing {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
  </interface>
</node>)";

// These are NetworkManager's own numbers for the three properties, which it publishes as unsigned
// 32-bit values (type "u" above).
constexpr guint32 kConnectedGlobal = 70, kDisconnected = 20, kConnectivityFull = 4, kConnectivityNone = 1,
                  kMeteredYes = 1, kMeteredNo = 2;

}  // namespace

StandInNetworkManager::StandInNetworkManager(const std::string& bus_address, bool metered) : metered_(metered) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers an object's calls in the context that is the thread's default at registration.
  // Pushing the private one here is what makes on_get run on the loop's thread rather than depend
  // on a loop of the test's.
  g_main_context_push_thread_default(context_);
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
  if (bus_) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Only reads have a handler: the interface declares no methods and no writable property.
    static const GDBusInterfaceVTable vtable = {nullptr, &StandInNetworkManager::on_get, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/NetworkManager", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    // The name is asked for after the object is registered, so a client that sees the name appear
    // finds the properties there. Flag 4 is D-Bus's "do not queue": a name already taken is
    // refused rather than waited for.
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  // The context leaves this thread before the new one makes it its own default and runs the loop
  // on it.
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

StandInNetworkManager::~StandInNetworkManager() {
  g_main_loop_quit(loop_);
  // Once the thread has ended, no on_get can be running while the connection and this object are
  // taken down.
  thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

GVariant* StandInNetworkManager::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* property, GError**, gpointer self) {
  auto* manager = static_cast<StandInNetworkManager*>(self);
  if (g_strcmp0(property, "State") == 0)
    return g_variant_new_uint32(manager->connected_ ? kConnectedGlobal : kDisconnected);
  if (g_strcmp0(property, "Connectivity") == 0)
    return g_variant_new_uint32(manager->connected_ ? kConnectivityFull : kConnectivityNone);
  // Only Metered is left here, since GDBus itself turns down names the introspection does not
  // declare.
  return g_variant_new_uint32(manager->metered_ ? kMeteredYes : kMeteredNo);
}

void StandInNetworkManager::set_metered(bool metered) {
  // Stored before the signal goes out, so a client that reads the property back on hearing of the
  // change gets the new value.
  metered_ = metered;
  if (!bus_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "Metered", g_variant_new_uint32(metered ? kMeteredYes : kMeteredNo));
  announce(changed);
}

void StandInNetworkManager::set_connected(bool connected) {
  connected_ = connected;
  if (!bus_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "State", g_variant_new_uint32(connected ? kConnectedGlobal : kDisconnected));
  // Both properties travel in one signal, so a listener never hears of the new State beside the
  // old Connectivity.
  g_variant_builder_add(&changed, "{sv}", "Connectivity",
                        g_variant_new_uint32(connected ? kConnectivityFull : kConnectivityNone));
  announce(changed);
}

// Takes over the builder's contents: g_variant_new ends it when it fills in "a{sv}", so callers
// neither clear it nor use it again. The list of invalidated names is empty because the new values
// are sent along.
void StandInNetworkManager::announce(GVariantBuilder& changed) {
  const gchar* invalidated[] = {nullptr};
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}^as)", "org.freedesktop.NetworkManager", &changed, invalidated),
                                nullptr);
  // Waits until the signal has been written to the bus, so a setter does not return with it still
  // queued in this process.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace kivo::testing
