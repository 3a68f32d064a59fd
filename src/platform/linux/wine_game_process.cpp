#include "platform/linux/wine_game_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// A loaded machine may take a while to start Wine, but a starter that has said nothing after this long
// is treated as started; its report still decides how the game ended.
constexpr auto kStartLimit = std::chrono::seconds(120);
// Each new starter that waits again can itself end early; after this many the end stays unknown.
constexpr int kWaitAgainAttempts = 3;

// Whether the child has ended, without collecting it (the watch does that).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the starter has said whether the game started, has ended, or the limit has passed. Woken
// by every write to the report and by the starter's end; without inotify or a process descriptor it
// looks again every 50 ms.
StarterReport await_start(pid_t pid, const StarterReportFile& report) {
  UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.get() >= 0) ::inotify_add_watch(notify.get(), report.path().c_str(), IN_MODIFY);
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const bool woken_by_events = notify.get() >= 0 && process.get() >= 0;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (true) {
    const bool ended = has_ended(pid);
    auto seen = report.read();
    if (seen.started || seen.failure || ended) return seen;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return seen;
    pollfd fds[] = {{notify.get(), POLLIN, 0}, {process.get(), POLLIN, 0}};
    const auto slice = woken_by_events ? left.count() : std::min<int64_t>(left.count(), 50);
    ::poll(fds, 2, static_cast<int>(std::min<int64_t>(slice, INT_MAX)));
    char events[4096];
    while (notify.get() >= 0 && ::read(notify.get(), events, sizeof events) > 0) {
    }
  }
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  return fmt::format("signal {}", WTERMSIG(status));
}

// The game's end as the starter reported it: the Windows exit code, unless its Unix process was ended by
// a signal, for which Wine makes up the code 0.
GameExit reported_end(const StarterReport& seen) {
  if (seen.unix_status && WIFSIGNALED(*seen.unix_status))
    return GameExit{std::nullopt, WTERMSIG(*seen.unix_status), seen.crash_report};
  return GameExit{static_cast<int32_t>(*seen.exit_code), 0, seen.crash_report};
}

// The end of a starter that said nothing about the game: Wine's status is not the game's exit code.
GameExit unknown_end(int starter_status) {
  GameExit exit = game_exit_of(starter_status);
  exit.exit_code.reset();
  return exit;
}

}  // namespace

std::expected<std::unique_ptr<StarterReportFile>, std::string> StarterReportFile::create(const fs::path& scratch) {
  std::string path = (scratch / "kivo-game-XXXXXX").string();
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("could not make a report file in '{}': {}", lossy_utf8(scratch.string()),
                                       std::strerror(errno)));
  return std::unique_ptr<StarterReportFile>(new StarterReportFile(path, fd));
}

StarterReportFile::~StarterReportFile() {
  ::close(fd_);
  remove_name();
}

StarterReport StarterReportFile::read() const { return read_starter_report_file(fd_); }

void StarterReportFile::remove_name() {
  if (named_) ::unlink(path_.c_str());
  named_ = false;
}

std::expected<std::unique_ptr<GameProcess>, std::string> WineGameProcess::start(
    const StartCommand& command, const WineRoad& road, std::unique_ptr<StarterReportFile> report) {
  auto pid = spawn_child(command.argv, command.env, command.working_dir,
                         {.subreaper = true, .own_pid_variable = kStarterPidVariable, .keep_open = command.keep_open});
  if (!pid) return std::unexpected(pid.error());
  const auto seen = await_start(*pid, *report);
  if (!seen.started && (seen.failure || has_ended(*pid))) {
    auto status = wait_child(*pid);
    if (seen.failure) return std::unexpected(*seen.failure);
    return std::unexpected(fmt::format("Wine ('{}') ended without starting the game ({})", lossy_utf8(road.wine),
                                       status ? status_text(*status) : status.error()));
  }
  auto sandbox = command.sandbox ? SandboxEnd::watch(*pid, *report) : nullptr;
  if (seen.started) report->remove_name();
  return std::unique_ptr<GameProcess>(
      new WineGameProcess(*pid, road, std::move(report), command.working_dir, std::move(sandbox)));
}

std::unique_ptr<SandboxEnd> SandboxEnd::watch(pid_t bwrap, const StarterReportFile& report) {
  std::ifstream children(fmt::format("/proc/{}/task/{}/children", bwrap, bwrap));
  pid_t first = 0;
  children >> first;
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify >= 0) ::inotify_add_watch(notify, report.path().c_str(), IN_MODIFY);
  return std::unique_ptr<SandboxEnd>(
      new SandboxEnd(notify, first > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, first, 0)) : -1));
}

SandboxEnd::~SandboxEnd() {
  if (notify_ >= 0) ::close(notify_);
  if (first_process_ >= 0) ::close(first_process_);
}

StarterReport SandboxEnd::await(const StarterReportFile& report) const {
  while (true) {
    auto seen = report.read();
    if (seen.exit_code || first_process_ < 0) return seen;
    pollfd fds[] = {{notify_, POLLIN, 0}, {first_process_, POLLIN, 0}};
    // Without inotify, the report is looked at again every second.
    ::poll(fds, 2, notify_ >= 0 ? -1 : 1000);
    if (fds[1].revents & POLLIN) return report.read();
    char events[4096];
    while (notify_ >= 0 && ::read(notify_, events, sizeof events) > 0) {
    }
  }
}

std::expected<GameExit, std::string> WineGameProcess::wait() {
  auto status = wait_child(pid_);
  if (!status) return std::unexpected(status.error());
  auto seen = report_->read();
  if (!seen.exit_code && sandbox_) seen = sandbox_->await(*report_);
  report_->remove_name();
  if (seen.exit_code) return reported_end(seen);
  if (seen.started && !sandbox_) return wait_again(*seen.started, *status);
  if (seen.failure) return std::unexpected(fmt::format("the game did not start: {}", *seen.failure));
  return unknown_end(*status);
}

GameExit WineGameProcess::wait_again(const WindowsProcess& game, int starter_status) {
  for (int attempt = 0; attempt < kWaitAgainAttempts; ++attempt) {
    auto file = StarterReportFile::create(report_->path().parent_path());
    if (!file) break;
    const auto command = wine_attach_command(road_, (*file)->path(), game.pid, game.created, working_dir_);
    auto pid = spawn_child(command.argv, command.env, command.working_dir);
    if (!pid || !wait_child(*pid)) break;
    const auto seen = (*file)->read();
    if (seen.exit_code) return GameExit{static_cast<int32_t>(*seen.exit_code), 0, {}};
    if (seen.gone) break;
  }
  return unknown_end(starter_status);
}

}  // namespace kivo
