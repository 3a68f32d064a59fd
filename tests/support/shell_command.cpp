/*
 * Runs a shell command with its standard output caught through a pipe, then collects its exit
 * status and peak memory. Output is read to its end before the wait, so a command that writes more
 * than the pipe holds cannot stall. Standard error is left where the caller's goes.
 */
#include "support/shell_command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kivo::testing {

ShellRun run_shell(const std::string& command) {
  ShellRun run;
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the command; the copy made on standard
  // output does not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The end of the output shows only once every writer has closed, which is why the parent's write
  // end is closed before this loop.
  if (started == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) run.out.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
  }
  ::close(out[0]);
  if (started != 0) return run;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

bool was_killed(const ShellRun& run) { return run.status == -1 || run.status == 128 + 9; }

}  // namespace kivo::testing
