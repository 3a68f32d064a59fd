#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <cstdint>

#include <gio/gio.h>

namespace kivo {

// The icon in pixels, as StatusNotifierItem carries it: ARGB32, each pixel four bytes in network order.
struct TrayPixmap {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
};

// The notification-area icon as a freedesktop StatusNotifierItem, with its menu exported over
// com.canonical.dbusmenu. It appears whenever a StatusNotifierWatcher is on the session bus (now or
// later); with none the launcher simply has no tray. A watcher alone shows nothing: only a host (a panel
// that draws the items) does, and the watcher says whether one has registered.
// Thread contract: create and use on the GTK main thread; handlers run there.
class Tray {
 public:
  struct Handlers {
    std::string icon_name;                                // from the icon theme; empty: none
    std::vector<TrayPixmap> pixmaps;                      // the same icon in pixels, for hosts without the theme's
    std::function<void()> activate;                       // left click on the icon
    std::function<void(const std::string&)> menu_item;    // "show", "hide" or "quit"
  };

  // Fails (with the reason) only when the item cannot be exported on the bus it was given.
  static std::unique_ptr<Tray> create(GDBusConnection* bus, Handlers handlers, std::string* error);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a host shows the item now: a window hidden to the tray can be found again.
  bool shown() const { return host_registered_; }
  // What runs, one line each, under the tooltip's title; empty when nothing does.
  void set_activity(const std::string& lines);

 private:
  Tray(GDBusConnection* bus, Handlers handlers) : bus_(bus), handlers_(std::move(handlers)) {}
  bool export_objects(std::string* error);
  void watcher_appeared();
  void register_with_watcher();
  void watcher_vanished();
  void ask_for_host();
  void emit_item_signal(const char* name);

  static void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, gpointer self);

  GDBusConnection* bus_;
  Handlers handlers_;
  std::string bus_name_;
  guint name_id_ = 0, watch_id_ = 0, item_id_ = 0, menu_id_ = 0;
  guint host_signal_ids_[2] = {0, 0};
  GCancellable* host_query_ = nullptr;      // the pending question to the watcher, if any
  GCancellable* register_query_ = nullptr;  // the pending registration, if any
  unsigned register_attempts_ = 0;
  guint retry_id_ = 0;
  bool host_registered_ = false;
  std::string activity_;
};

}  // namespace kivo
