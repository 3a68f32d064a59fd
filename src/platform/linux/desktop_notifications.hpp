#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kivo {

// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications) on
// a session bus. Each notice offers its default action, which the service runs when the player clicks it;
// `activated` runs then. Without a service on the bus a notice is dropped, with no message.
// Thread contract: create, show and destroy on the thread whose main context dispatches `bus`'s signals
// (the window's main thread); the callbacks run there too.
class DesktopNotifications {
 public:
  DesktopNotifications(GDBusConnection* bus, std::string app_name, std::string desktop_entry);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(const std::string& summary, std::function<void()> activated);

  struct Shared;  // what pending replies and signal handlers reach; outlives this object while needed

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo
