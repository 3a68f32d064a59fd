#pragma once
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "core/event_sink.hpp"
#include "gui/job_notices.hpp"
#include "gui/tray.hpp"
#include "gui/tray_activity.hpp"
#include "platform/linux/desktop_notifications.hpp"

namespace kivo {

struct AppContext;

// Stands in front of the page's event sink: passes every event on, and tells the desktop what the player
// away from the window wants to know. A notification when a job ends while the window is hidden or not
// focused, or the game crashes while the window does not show (activating it brings the window back on
// that game's page: the page gets "show-game" with the game's id); what runs, in the tray's tooltip; and,
// once, that the launcher keeps working when the window goes to the tray or, without one, the taskbar.
// Thread contract: emit from any thread (the desktop hears on the main loop); the rest on the main
// thread. Lives as long as the process.
class DesktopNotices final : public EventSink, public std::enable_shared_from_this<DesktopNotices> {
 public:
  // `app` gives the running core (for the game names), or null before it has started.
  DesktopNotices(std::shared_ptr<EventSink> page, std::function<const AppContext*()> app);

  // Once the window exists: the session bus (none: no notifications), the window, and how to bring it back.
  // `on_screen` tells whether the window shows now (mapped and not minimized).
  void attach(GDBusConnection* bus, GtkWindow* window, std::function<bool()> on_screen,
              std::function<void()> restore_window);
  void attach_tray(Tray* tray) { tray_ = tray; }  // nullptr: none (any more)
  Status emit(std::string_view event, const Json& payload) override;
  // The window has just gone to the tray (`in_tray`) or been minimized in its place: the first time, a
  // notification says that the launcher keeps working, and activating it brings the window back.
  void window_put_away(bool in_tray);

 private:
  std::string game_name(const std::string& game_id) const;
  void raise(const Notice& notice);  // main thread
  void on_main_loop(std::function<void(DesktopNotices&)> action);

  std::shared_ptr<EventSink> page_;
  std::function<const AppContext*()> app_;
  JobNotices notices_;
  TrayActivity activity_;
  // Main thread only.
  std::unique_ptr<DesktopNotifications> service_;
  GtkWindow* window_ = nullptr;  // cleared when the window is destroyed
  std::function<bool()> on_screen_;
  std::function<void()> restore_window_;
  Tray* tray_ = nullptr;
  bool told_put_away_ = false;
};

}  // namespace kivo
