#pragma once
#include <string>

namespace kivo::testing {

struct ShellRun {
  int status = -1;  // the exit status; -1 when the command did not end by exiting
  std::string out;  // everything it wrote on standard output
  long peak_rss_kib = 0;  // the largest resident set of the command and of every process it waited for
};

// An assignment for the environment of a launcher run as a child, so that it finds no Wine: an install
// of a Windows game then prepares no Wine prefix alongside (seconds of wineboot), which tests of other
// things are not about.
inline constexpr const char* kWithoutWine = "WINE=/nonexistent/wine ";

// Runs `command` through /bin/sh and waits for it.
ShellRun run_shell(const std::string& command);

// Whether the command died by SIGKILL: the shell reports that as 128 + 9, or not at all when it had
// become the command.
bool was_killed(const ShellRun& run);

}  // namespace kivo::testing
