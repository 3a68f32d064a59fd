#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/game_starter.hpp"

namespace kivo {

// Environment changes for a child: each name is set to its value, or removed when it has none.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The launcher's own environment with `changes` applied, as NAME=VALUE texts in their first order.
std::vector<std::string> environment_with(const EnvChanges& changes);

struct ChildOptions {
  int output = -1;  // when given, both standard output and standard error
  // The child becomes a child subreaper (PR_SET_CHILD_SUBREAPER, kept across exec): a process that one
  // of its descendants starts and leaves becomes its child, not init's.
  bool subreaper = false;
  // When given, the child's environment gets this variable set to the child's own process id, which is
  // known only once it exists.
  const char* own_pid_variable = nullptr;
  // Descriptors of the launcher's the child keeps, at the same numbers (all others close on exec).
  std::vector<int> keep_open = {};
};

// Starts argv[0] (a path) in `working_dir`: standard input from /dev/null, a process group of its own,
// no blocked signals and the default action for the usual stop signals. Fails with the system's text.
std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const EnvChanges& changes,
                                              const std::filesystem::path& working_dir, ChildOptions options = {});

// What a short-lived program prints (standard output and error together, at most 64 KiB), read until it
// closes them or `limit` passes, after which the program is ended; nothing when it cannot start.
std::optional<std::string> program_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Waits for a child to end (retrying interrupted waits); its waitpid status, or the system's text.
std::expected<int, std::string> wait_child(pid_t pid);

// The same within `limit`: nothing when the child still runs then (it is left running).
std::expected<std::optional<int>, std::string> wait_child_for(pid_t pid, std::chrono::milliseconds limit);

// A waitpid status as a game end: an exit status is the exit code, a signal leaves it unknown.
GameExit game_exit_of(int status);

// A native game: the child itself, or the sandbox it runs in, which ends with the game's exit status
// and gives an end by a signal N as the status 128 + N.
class ChildProcess final : public GameProcess {
 public:
  explicit ChildProcess(pid_t pid, bool sandbox = false) : pid_(pid), sandbox_(sandbox) {}
  uint32_t pid() const override { return static_cast<uint32_t>(pid_); }
  std::expected<GameExit, std::string> wait() override;

 private:
  pid_t pid_;
  bool sandbox_;
};

}  // namespace kivo
