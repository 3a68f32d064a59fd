#pragma once
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.hpp"

namespace kivo::testing {

// What logind offers for inhibitor locks and sleep signals, on a private bus: Manager.Inhibit answers the writing end of a
// pipe and keeps the reading end, so the test can tell whether the caller still holds its descriptor.
class StandInLogind {
 public:
  struct Call {
    std::string what, who, why, mode;
  };
  explicit StandInLogind(const std::string& bus_address);
  ~StandInLogind();

  std::vector<Call> calls() const;
  // Whether the lock of the `index`-th call is still held (its descriptor open somewhere).
  bool held(size_t index) const;
  // Whether that lock is released within a few seconds: the bus libraries on both sides close their own
  // copies of a passed descriptor when they free the message, a moment after the client closed its copy.
  bool released(size_t index) const;
  // Manager.PrepareForSleep as logind sends it: true before a suspend, false once the machine is back.
  void announce_sleep(bool going_to_sleep);

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> reading_ends_;
};

}  // namespace kivo::testing
