/*
 * Runs a GLib main loop on a separate thread and calls the callback there when logind signals the
 * end of sleep. Set the callback with on_wake() before start(), since the thread reads it without
 * taking mutex_. The mutex covers only starting and stopping. The callback should be brief: while
 * it runs, later signals wait, and so does the destructor.
 */
#include "platform/linux/logind_sleep_watch.hpp"

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "platform/linux/system_bus.hpp"

namespace kivo {
namespace {

class LogindSleepWatch final : public SleepWatch {
 public:
  explicit LogindSleepWatch(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}
  ~LogindSleepWatch() override {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    // The thread uses the loop and the context until run() returns, so both are released only
    // after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void on_wake(std::function<void()> woke) override { woke_ = std::move(woke); }

  void start() override {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // thread_ stays unjoinable here, so the destructor returns early and does not release these
      // two again, and a later start() may try afresh.
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
  }

 private:
  void run() {
    // GDBus delivers a signal to the context that was the thread's default at subscription, so
    // this must come before subscribing.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = connect_system_bus(bus_address_);  // a bus that goes away only ends the watch
    guint subscription = 0;
    if (bus)
      subscription = g_dbus_connection_signal_subscribe(
          bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer self) {
            // Starts as TRUE so that a signal with unexpected parameters does not count as waking.
            gboolean going_to_sleep = TRUE;
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &going_to_sleep);
            auto* watch = static_cast<LogindSleepWatch*>(self);
            if (!going_to_sleep && watch->woke_) watch->woke_();
          },
          this, nullptr);
    // Runs even without a bus, idle until the destructor quits it.
    g_main_loop_run(loop_);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  std::optional<std::string> bus_address_;
  std::function<void()> woke_;
  std::mutex mutex_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SleepWatch> make_logind_sleep_watch(std::optional<std::string> bus_address) {
  return std::make_unique<LogindSleepWatch>(std::move(bus_address));
}

}  // namespace kivo
