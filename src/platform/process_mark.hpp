#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// What tells a running process apart from a later one that was given the same id: the id, the boot it
// runs in and its start time since that boot (Linux: /proc/sys/kernel/random/boot_id and the 22nd field
// of /proc/PID/stat).
struct ProcessMark {
  uint32_t pid = 0;
  std::string start;

  bool operator==(const ProcessMark&) const = default;
};

// The mark of a running process; nothing when it has ended or cannot be read.
std::optional<ProcessMark> mark_process(uint32_t pid);

// The mark of the calling process.
std::optional<ProcessMark> own_process_mark();

// Whether the marked process still runs (one that has ended but was not yet collected has ended).
bool process_alive(const ProcessMark& mark);

// The marks of this process's running children whose command name begins with `name_prefix`.
std::vector<ProcessMark> child_processes(std::string_view name_prefix);

// Blocks until the marked process has ended; at once when it already has. Waits on a process descriptor
// (pidfd), so any process may be waited for, not only a child; looks every 2 s where there is none.
void wait_until_ended(const ProcessMark& mark);

}  // namespace kivo
