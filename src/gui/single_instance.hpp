#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <glib.h>

namespace kivo {

// One launcher per user without a session bus: a lock file and a Unix socket beside it. The first
// process holds the lock and listens; a later one connects, asks it to come forward and ends. Both ends
// check the other's user (SO_PEERCRED): the first hears only its own user, a later one talks only to a
// launcher of its own user.
class SocketSingleInstance {
 public:
  enum class Role { Primary, Handed };  // Handed: a running launcher took the request; exit now

  // In $XDG_RUNTIME_DIR, else the local data folder: whichever is a folder only this user can write, and
  // never a shared temporary folder. Nothing, with `error` set, when neither is or the claim fails.
  static std::unique_ptr<SocketSingleInstance> claim(Role& role, std::string* error);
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
