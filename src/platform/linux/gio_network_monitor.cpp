/*
 * Follows GIO's metered state on a background thread that the first metered() call starts. That
 * thread runs a main loop on its own context, and update() stores each change under mutex_ and
 * then runs the callback there. on_change() takes no lock, so it has to be called before the first
 * metered().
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
    // context_ and loop_ are null until run() has published them, so there is nothing to quit
    // before that.
    ready_.wait(lock, [this] { return started_; });
    // The loop thread may be waiting for mutex_ in update(); joining it with the lock held would
    // never end.
    lock.unlock();
    // The quit runs as a source of the loop's own context, so it also works when run() has not
    // reached g_main_loop_run() yet; a direct quit that early would be lost.
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool metered() override {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    // If starting takes 7 s, a first call answers false after 5 s, and a call made at 6 s waits
    // one more second for the real value.
    ready_.wait_for(lock, kStartLimit, [this] { return started_; });
    return metered_;
  }

  void on_change(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    // GIO delivers signals to the context that is the thread's default when a subscription is
    // made, so this comes before the monitor is asked for.
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // GIO's own, kept for the process's life
    const gulong handler = g_signal_connect(monitor, "notify::network-metered", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
      static_cast<GioNetworkMonitor*>(self)->update(g_network_monitor_get_network_metered(G_NETWORK_MONITOR(object)));
    }), this);
    {
      std::lock_guard lock(mutex_);
      metered_ = g_network_monitor_get_network_metered(monitor);
      context_ = context;
      loop_ = loop;
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop);
    g_signal_handler_disconnect(monitor, handler);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void update(bool metered) {
    {
      std::lock_guard lock(mutex_);
      if (metered == metered_) return;
      metered_ = metered;
    }
    // Called without the lock, so the callback may itself call metered().
    if (changed_) changed_();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool metered_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> make_gio_network_monitor() { return std::make_unique<GioNetworkMonitor>(); }

}  // namespace kivo
