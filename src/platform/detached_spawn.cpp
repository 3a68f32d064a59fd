/*
 * Starts a program with posix_spawn and leaves a detached thread waiting for it, so the caller
 * learns at once only whether the start worked.
 */
#include "platform/detached_spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kivo {

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                std::function<void(int status)> on_exit) {
  if (argv.empty()) return std::unexpected(std::string("nothing to start"));
  std::vector<char*> args;
  // posix_spawn wants a null-terminated array of char*; these pointers borrow the strings of argv,
  // which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid, on_exit = std::move(on_exit)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Runs on the waiting thread: exit code 3 gives 3, death by signal 9 gives 137.
    if (on_exit) on_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }).detach();
  return {};
}

}  // namespace kivo
