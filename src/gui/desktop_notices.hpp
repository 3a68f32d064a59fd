#pragma once
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "core/event_sink.hpp"
#include "gui/job_notices.hpp"
#include "platform/linux/desktop_notifications.hpp"

namespace kivo {

struct AppContext;

// Stands in front of the page's event sink: passes every event on, and tells the desktop (a notification)
// when a job ends or the game crashes while the window is hidden or not focused. Activating the
// notification brings the window back on that game's page: the page gets "show-game" with the game's id.
// Thread contract: emit from any thread (the notification is raised on the main loop); attach on the main
// thread. Lives as long as the process.
class DesktopNotices final : public EventSink, public std::enable_shared_from_this<DesktopNotices> {
 public:
  // `app` gives the running core (for the game names), or null before it has started.
  DesktopNotices(std::shared_ptr<EventSink> page, std::function<const AppContext*()> app);

  // Once the window exists: the session bus (none: no notifications), the window, and how to bring it back.
  void attach(GDBusConnection* bus, GtkWindow* window, std::function<void()> restore_window);
  Status emit(std::string_view event, const Json& payload) override;

 private:
  std::string game_name(const std::string& game_id) const;
  void raise(const Notice& notice);  // main thread

  std::shared_ptr<EventSink> page_;
  std::function<const AppContext*()> app_;
  JobNotices notices_;
  // Main thread only.
  std::unique_ptr<DesktopNotifications> service_;
  GtkWindow* window_ = nullptr;  // cleared when the window is destroyed
  std::function<void()> restore_window_;
};

}  // namespace kivo
