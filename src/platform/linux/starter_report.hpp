#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// A Windows process as the starter names it: its id and its creation time (100 ns units), which together
// tell it apart from a later process given the same id.
struct WindowsProcess {
  uint32_t pid = 0;
  uint64_t created = 0;
};

// What the game starter inside Wine has reported so far. It writes whole lines: "started PID CREATED",
// "failed CODE TEXT", "crash-report LENGTH" followed by LENGTH bytes and a line end, "exited CODE" (the
// full unsigned 32-bit Windows exit code) and, when waiting again for an earlier game, "gone". A line
// without its end, or a crash report cut short, is not there yet.
struct StarterReport {
  std::optional<WindowsProcess> started;
  std::optional<std::string> failure;  // the system's text for why the program could not start
  std::string crash_report;
  std::optional<uint32_t> exit_code;
  bool gone = false;
};

StarterReport read_starter_report(std::string_view text);

}  // namespace kivo
