#include "platform/linux/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace kivo {
namespace {

// The pointers lead into the strings of texts, which must outlive the result and stay unchanged.
// The closing null ends the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The stop signals a child gets back at their default action (kivoctl handles Ctrl+C itself).
bool restored_to_default(int sig) {
  return sig == SIGINT || sig == SIGTERM || sig == SIGQUIT || sig == SIGHUP || sig == SIGPIPE;
}

// Everything the child does between vfork and exec: system calls only, on memory it may share with the
// blocked parent thread, so that nothing of the launcher's (locks, allocator, handlers) runs in it. When
// it cannot exec, its errno goes to `report`, a pipe whose write end closes on exec. (ThreadSanitizer
// makes every vfork a fork, so nothing the parent reads may depend on the memory being shared.)
// The child's way out when it cannot exec: its errno for the parent, then the end.
[[noreturn]] void give_up(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Writes `number` in decimal into `out` (room for 20 digits and the end), without the C library.
void write_decimal(char* out, unsigned long number) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

[[noreturn]] void become_child(char* const* args, char* const* vars, const char* working_dir,
                               const ChildOptions& options, char* pid_slot, int report) {
  // A handler of the launcher's must not run here, and would be gone after exec anyway.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (restored_to_default(sig) || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)) {
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      ::sigaction(sig, &defaults, nullptr);
    }
  }
  const int null_input = ::open("/dev/null", O_RDONLY);
  if (null_input < 0 || ::dup2(null_input, STDIN_FILENO) < 0) give_up(report);
  if (null_input != STDIN_FILENO) ::close(null_input);
  const int output = options.output;
  if (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)) give_up(report);
  if (::chdir(working_dir) != 0) give_up(report);
  if (::setpgid(0, 0) != 0) give_up(report);
  for (int fd : options.keep_open)
    if (::fcntl(fd, F_SETFD, 0) != 0) give_up(report);
  if (options.subreaper && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) give_up(report);
  if (pid_slot) write_decimal(pid_slot, static_cast<unsigned long>(::getpid()));
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(args[0], args, vars);
  give_up(report);
}

}  // namespace

// The map holds the latest value and order the first sighting of each name. From A=1, B=2,
// removing A and setting C to 3 gives B=2, C=3.
std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::map<std::string, std::optional<std::string>> vars;
  std::vector<std::string> order;
  auto set = [&](const std::string& name, std::optional<std::string> value) {
    // emplace receives a copy, so value is still whole for the assignment when the name already
    // exists.
    if (vars.emplace(name, value).second) order.push_back(name); else vars[name] = std::move(value);
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos) set(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : changes) set(name, value);
  std::vector<std::string> out;
  for (const auto& name : order)
    if (const auto& value = vars[name]) out.push_back(name + "=" + *value);
  return out;
}

std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const EnvChanges& changes,
                                              const std::filesystem::path& working_dir, ChildOptions options) {
  if (argv.empty()) return std::unexpected(std::string("nothing to start"));
  auto args_text = argv;
  auto env_text = environment_with(changes);
  const size_t name_length = options.own_pid_variable ? std::strlen(options.own_pid_variable) + 1 : 0;
  if (options.own_pid_variable) env_text.push_back(std::string(options.own_pid_variable) + "=" + std::string(20, ' '));
  auto args = c_strings(args_text);
  auto vars = c_strings(env_text);
  char* pid_slot = options.own_pid_variable ? env_text.back().data() + name_length : nullptr;
  const std::string folder = working_dir.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // Every signal stays blocked in this thread until the child has exec'd (vfork returns then), so that
  // none is handled in the child on the memory it shares with this thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(args.data(), vars.data(), folder.c_str(), options, pid_slot, report[1]);
  const int vfork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(std::string(std::strerror(vfork_errno)));
  }
  int failure = 0;
  ssize_t got;
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    (void)wait_child(pid);
    return std::unexpected(std::string(std::strerror(failure)));
  }
  return pid;
}

std::optional<std::string> program_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  auto pid = spawn_child(argv, {}, "/", ChildOptions{.output = pipe_ends[1]});
  ::close(pipe_ends[1]);
  if (!pid) {
    ::close(pipe_ends[0]);
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
    if (out.size() >= 65536) break;
  }
  ::close(pipe_ends[0]);
  ::kill(-*pid, SIGKILL);  // its group: whatever it started goes with it
  (void)wait_child(*pid);
  return out;
}

std::expected<int, std::string> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  return status;
}

std::expected<std::optional<int>, std::string> wait_child_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (process >= 0) ::close(process);
      return status;
    }
    if (ended < 0 && errno != EINTR) {
      const int error = errno;
      if (process >= 0) ::close(process);
      return std::unexpected(std::string(std::strerror(error)));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (process >= 0) ::close(process);
      return std::optional<int>();
    }
    // Woken by the child's end; without a process descriptor, looked at again every 20 ms.
    if (process >= 0) {
      pollfd ready{process, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

// Exit status 3 gives exit_code 3 and signal 0; a child ended by SIGKILL gives signal 9 and no
// exit code.
GameExit game_exit_of(int status) {
  GameExit exit;
  if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

std::expected<GameExit, std::string> ChildProcess::wait() {
  auto status = wait_child(pid_);
  if (!status) return std::unexpected(status.error());
  auto exit = game_exit_of(*status);
  if (sandbox_ && exit.exit_code && *exit.exit_code > 128 && *exit.exit_code < 128 + NSIG) {
    exit.signal = *exit.exit_code - 128;
    exit.exit_code.reset();
  }
  return exit;
}

}  // namespace kivo
