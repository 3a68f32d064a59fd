/*
 * Collects a command's standard output through a pipe and reduces its wait status to one number.
 */
#include "support/shell_command.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace kivo::testing {

ShellRun run_shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // WEXITSTATUS means something only after a normal exit, so death by a signal and a failed pclose
  // both become -1.
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool was_killed(const ShellRun& run) { return run.status == -1 || run.status == 128 + 9; }

}  // namespace kivo::testing
