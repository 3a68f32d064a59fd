/*
 * Keeps the latest metered and available states in fields that a background thread fills from GIO.
 * The first metered() or available() starts that thread, which takes a first reading, sets
 * started_ and then runs a main loop, where property changes go through update() to the callback.
 * on_change() has to come before that first query, because changed_ is used without mutex_. The
 * destructor ends the loop and joins the thread.
 */
#include "platform/linux/gio_network_monitor.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivo {
namespace {

// GIO asks NetworkManager over the system bus as it starts; a bus that does not answer costs no longer.
constexpr auto kStartLimit = std::chrono::seconds(5);

class GioNetworkMonitor final : public NetworkMonitor {
 public:
  ~GioNetworkMonitor() override {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    // context_ and loop_ are null until run() sets started_. The lock is released afterwards
    // because update() may need it before the thread can end.
    ready_.wait(lock, [this] { return started_; });
    lock.unlock();
    // Queued on the loop's own context, the quit also works when g_main_loop_run has not been
    // entered yet; a direct quit would be lost then.
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool metered() override {
    std::unique_lock lock(mutex_);
    if (!start_locked()) return false;
    // With no first reading after 5 seconds, the answer is the initial false.
    ready_.wait_for(lock, kStartLimit, [this] { return started_; });
    return metered_;
  }

  bool available() override {
    std::lock_guard lock(mutex_);
    if (!start_locked()) return true;
    // Does not wait: until the first reading this is the initial true.
    return available_;
  }

  void on_change(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  // Starts the watching thread once; false when it cannot be started.
  bool start_locked() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // GIO's own, kept for the process's life
    auto changed = G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
      auto* watched = G_NETWORK_MONITOR(object);
      static_cast<GioNetworkMonitor*>(self)->update(g_network_monitor_get_network_metered(watched),
                                                    g_network_monitor_get_network_available(watched));
    });
    const gulong metered_handler = g_signal_connect(monitor, "notify::network-metered", changed, this);
    const gulong available_handler = g_signal_connect(monitor, "notify::network-available", changed, this);
    {
      std::lock_guard lock(mutex_);
      metered_ = g_network_monitor_get_network_metered(monitor);
      available_ = g_network_monitor_get_network_available(monitor);
      context_ = context;
      loop_ = loop;
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop);
    g_signal_handler_disconnect(monitor, metered_handler);
    g_signal_handler_disconnect(monitor, available_handler);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void update(bool metered, bool available) {
    {
      std::lock_guard lock(mutex_);
      // One change can notify both properties: the first handler stores both values, and the
      // second finds nothing new and stays silent.
      if (metered == metered_ && available == available_) return;
      metered_ = metered;
      available_ = available;
    }
    // Called without the lock, so the callback may call metered() or available(). It must not
    // destroy the monitor, whose destructor joins this very thread.
    if (changed_) changed_();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool metered_ = false;
  bool available_ = true;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> make_gio_network_monitor() { return std::make_unique<GioNetworkMonitor>(); }

}  // namespace kivo
