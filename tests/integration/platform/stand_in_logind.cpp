/*
 * Plays logind on a D-Bus connection of its own. The constructor registers the object and asks for
 * the bus name, then a thread runs the main loop that hands Inhibit calls to on_call. A call
 * leaves its arguments and the reading end of its pipe at the same index of two vectors, where
 * held and released find it later. The mutex guards both vectors, since the loop thread fills them
 * while the test reads them.
 */
#include "integration/platform/stand_in_logind.hpp"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::testing {
namespace {

// GDBus checks incoming calls against this description, so on_call can unpack four strings without
// looking at the method name.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
</node>)";

// True when the writing end is closed everywhere (the reading end then reports end of file) within `wait_ms`.
bool closed_everywhere(int reading_end, int wait_ms) {
  // Nothing is written to the pipe, so poll returns 1 only for the hang-up, which it reports
  // whether asked for or not.
  pollfd poll_fd{reading_end, POLLIN, 0};
  return ::poll(&poll_fd, 1, wait_ms) == 1;
}
}  // namespace

StandInLogind::StandInLogind(const std::string& bus_address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers calls in the context that is the thread's default at registration, so this must
  // come before the object is registered.
  g_main_context_push_thread_default(context_);
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&StandInLogind::on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
  GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (owned) g_variant_unref(owned);
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

StandInLogind::~StandInLogind() {
  // The loop is stopped and its thread joined first, so no on_call can run while the connection
  // and the descriptors are closed.
  g_main_loop_quit(loop_);
  thread_.join();
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  for (int fd : reading_ends_) ::close(fd);
}

void StandInLogind::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* logind = static_cast<StandInLogind*>(self);
  const gchar *what, *who, *why, *mode;
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  int ends[2];
  if (::pipe(ends) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
    return;
  }
  {
    // Recorded before the reply goes out, so a caller that has its descriptor can already be found
    // by index.
    std::lock_guard lock(logind->mutex_);
    logind->calls_.push_back({what, who, why, mode});
    logind->reading_ends_.push_back(ends[0]);
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the writing end
  // The 0 is the position in the descriptor list, not a descriptor.
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
  g_object_unref(fds);
}

std::vector<StandInLogind::Call> StandInLogind::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool StandInLogind::held(size_t index) const {
  std::lock_guard lock(mutex_);
  return !closed_everywhere(reading_ends_.at(index), 0);
}

bool StandInLogind::released(size_t index) const {
  // Only the lookup holds the lock; waiting up to 5 seconds with it would block on_call.
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = reading_ends_.at(index);
  }
  return closed_everywhere(fd, 5000);
}

void StandInLogind::announce_sleep(bool going_to_sleep) {
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", going_to_sleep ? TRUE : FALSE), nullptr);
  // Emitting only queues the signal; the flush waits until it is written to the bus.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace kivo::testing
