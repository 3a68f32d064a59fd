#pragma once
#include <string>

namespace kivo::testing {

struct ShellRun {
  int status = -1;  // the exit status; -1 when the command did not end by exiting
  std::string out;  // everything it wrote on standard output
};

// Runs `command` through /bin/sh and waits for it.
ShellRun run_shell(const std::string& command);

}  // namespace kivo::testing
