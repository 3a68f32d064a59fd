/*
 * Sleep stays blocked for as long as one descriptor is open: hold() asks logind for a lock and
 * keeps the descriptor it gets, and release() or the destructor closes it. The connection made for
 * one hold() serves later ones. No mutex guards this state, so calls on one object must not
 * overlap.
 */
#include "platform/linux/logind_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/linux/system_bus.hpp"

namespace kivo {
namespace {

// Bounds how long the synchronous call may block the caller of hold().
constexpr int kCallTimeoutMs = 3000;

class LogindInhibitor final : public SleepInhibitor {
 public:
  explicit LogindInhibitor(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}
  ~LogindInhibitor() override {
    release();
    if (bus_) g_object_unref(bus_);
  }

  bool hold(const std::string& why) override {
    // The new lock is taken before the old one is closed, so a repeated hold() leaves no gap. If
    // taking fails, the old lock goes too and fd_ becomes -1.
    const int taken = take_lock(why);
    release();
    fd_ = taken;
    return fd_ >= 0;
  }

  void release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  GDBusConnection* connect() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
    if (bus_) g_object_unref(bus_);
    // The process keeps running when the bus goes away; only the lock is lost.
    bus_ = connect_system_bus(bus_address_);
    return bus_;
  }

  // The descriptor of a new lock, or -1.
  int take_lock(const std::string& why) {
    GDBusConnection* bus = connect();
    if (!bus) return -1;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Kivo Client", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
    int fd = -1;
    if (reply && fds) {
      gint32 index = -1;
      // The reply carries an index into fds, not a descriptor: 0 means the first entry.
      g_variant_get(reply, "(h)", &index);
      fd = g_unix_fd_list_get(fds, index, nullptr);  // our own duplicate; the list closes its copies
    }
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);
    return fd;
  }

  std::optional<std::string> bus_address_;
  GDBusConnection* bus_ = nullptr;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_logind_inhibitor(std::optional<std::string> bus_address) {
  return std::make_unique<LogindInhibitor>(std::move(bus_address));
}

}  // namespace kivo
