#pragma once
#include <gio/gio.h>

#include <atomic>
#include <string>
#include <thread>

namespace kivo::testing {

// What GIO's network monitor reads from NetworkManager, on a bus of the test's (handed to the code under
// test as its system bus): the object /org/freedesktop/NetworkManager with the properties State (fully
// connected, or disconnected), Connectivity (full, or none) and Metered, whose changes it announces as
// NetworkManager does.
class StandInNetworkManager {
 public:
  StandInNetworkManager(const std::string& bus_address, bool metered);
  ~StandInNetworkManager();
  StandInNetworkManager(const StandInNetworkManager&) = delete;
  StandInNetworkManager& operator=(const StandInNetworkManager&) = delete;

  bool serving() const { return bus_ != nullptr; }
  void set_metered(bool metered);
  void set_connected(bool connected);

 private:
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  void announce(GVariantBuilder& changed);

  std::atomic<bool> metered_;
  std::atomic<bool> connected_{true};
};

}  // namespace kivo::testing
