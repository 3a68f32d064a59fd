#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include <glib.h>

namespace kivo {

// One launcher per user without a session bus: a lock file and a Unix socket beside it. The first
// process holds the lock and listens; a later one connects, asks it to come forward and ends. Only a
// peer of the same user (SO_PEERCRED) is heard.
class SocketSingleInstance {
 public:
  enum class Role { Primary, Handed };  // Handed: a running launcher took the request; exit now

  // `folder`: $XDG_RUNTIME_DIR, else the local data folder.
  static std::unique_ptr<SocketSingleInstance> claim(const std::filesystem::path& folder, Role& role, std::string* error);
  ~SocketSingleInstance();

  // Primary only: `on_request` runs on the main loop for every later start.
  void listen(std::function<void()> on_request);

 private:
  SocketSingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  static gboolean on_ready(gint fd, GIOCondition, gpointer self);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  guint source_ = 0;
  std::function<void()> on_request_;
};

}  // namespace kivo
