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
// "failed CODE TEXT", "crash-report LENGTH" followed by LENGTH bytes and a line end, "unix-status STATUS"
// (how the game's Unix process ended, as waitpid says it), "exited CODE" (the full unsigned 32-bit
// Windows exit code) and, when waiting again for an earlier game, "gone". A line without its end, or a
// crash report cut short, is not there yet.
struct StarterReport {
  std::optional<WindowsProcess> started;
  std::optional<std::string> failure;  // the system's text for why the program could not start
  std::string crash_report;
  std::optional<int> unix_status;
  std::optional<uint32_t> exit_code;
  bool gone = false;
};

// The report file is the game's to write as well (it runs as the same user), so it is read with bounds:
// a few dozen lines of at most 1 KiB, a crash report of at most 256 KiB (what lies past either bound is
// not read, and the crash report says so), and a length is believed only when its bytes and their line
// end are there. The starter's last word, an "exited" or "gone" line ending the file, is read from the
// end, so no length can take it in.
StarterReport read_starter_report(std::string_view text);
StarterReport read_starter_report_file(int fd);

}  // namespace kivo
