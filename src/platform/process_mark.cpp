#include "platform/process_mark.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/file_io.hpp"

namespace kivo {
namespace {

std::string boot_id() {
  static const std::string id = [] {
    auto text = read_file("/proc/sys/kernel/random/boot_id");
    std::string value = text ? *text : std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }();
  return id;
}

// The state letter and start time of /proc/PID/stat. The command name (field 2) may hold blanks and
// parentheses, so the fields are counted from its last ')'.
struct StatFields {
  char state = '?';
  std::string start_time;
};

std::optional<StatFields> read_stat(uint32_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  StatFields fields;
  // After ')': " S ppid ..." — field 3 is the state, field 22 the start time.
  size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < text->size() && (*text)[pos] == ' ') ++pos;
    const size_t end = text->find(' ', pos);
    const std::string value = text->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (value.empty()) return std::nullopt;
    if (field == 3) fields.state = value[0];
    if (field == 22) fields.start_time = value;
    if (end == std::string::npos && field < 22) return std::nullopt;
    pos = end;
  }
  return fields;
}

}  // namespace

std::optional<ProcessMark> mark_process(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto fields = read_stat(pid);
  if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
  return ProcessMark{pid, boot_id() + "/" + fields->start_time};
}

std::optional<ProcessMark> own_process_mark() {
  static const auto mark = mark_process(static_cast<uint32_t>(::getpid()));
  return mark;
}

bool process_alive(const ProcessMark& mark) { return mark_process(mark.pid) == mark; }

std::vector<ProcessMark> child_processes(std::string_view name_prefix) {
  std::vector<ProcessMark> children;
  std::error_code error;
  // Each thread lists the children it started.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::istringstream pids(read_file(task.path() / "children").value_or(""));
    for (uint32_t pid = 0; pids >> pid;) {
      const auto name = read_file("/proc/" + std::to_string(pid) + "/comm");
      if (!name || !name->starts_with(name_prefix)) continue;
      if (auto mark = mark_process(pid)) children.push_back(std::move(*mark));
    }
  }
  return children;
}

void wait_until_ended(const ProcessMark& mark) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, mark.pid, 0));
  // The descriptor holds the process found under this id: if that is still the marked one, its end is the
  // one to wait for.
  if (fd >= 0) {
    if (process_alive(mark)) {
      pollfd ended{fd, POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
    }
    ::close(fd);
    return;
  }
  while (process_alive(mark)) std::this_thread::sleep_for(std::chrono::seconds(2));
}

}  // namespace kivo
