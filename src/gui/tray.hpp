#pragma once
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace kivo {

// The notification-area icon as a freedesktop StatusNotifierItem, with its menu exported over
// com.canonical.dbusmenu. It appears whenever a StatusNotifierWatcher is on the session bus (now or
// later); with none the launcher simply has no tray.
// Thread contract: create and use on the GTK main thread; handlers run there.
class Tray {
 public:
  struct Handlers {
    std::string icon_name;                                // from the icon theme; empty: no image
    std::function<void()> activate;                       // left click on the icon
    std::function<void(const std::string&)> menu_item;    // "show", "hide" or "quit"
  };

  // Fails (with the reason) only when the item cannot be exported on the bus it was given.
  static std::unique_ptr<Tray> create(GDBusConnection* bus, Handlers handlers, std::string* error);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray(GDBusConnection* bus, Handlers handlers) : bus_(bus), handlers_(std::move(handlers)) {}
  bool export_objects(std::string* error);
  void register_with_watcher();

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
};

}  // namespace kivo
