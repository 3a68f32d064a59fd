/*
 * Decides whether an update's programs can be used by checking each one's ELF header and then
 * running it with --version. kivo-client is required, the other entry programs are checked only
 * when present, and the first failure ends the check with an integrity error. The header is read
 * before the program is started, so one built for another machine is refused without being run.
 * The time limit applies to each program separately and covers both its output and its exit.
 */
#include "update/entry_programs.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <thread>

#include "update/install_layout.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace kivo {
namespace {

LauncherError refused(const fs::path& program, std::string_view why) {
  return LauncherError::integrity(fmt::format("update archive refused: bin/{} {}", program.filename().string(), why));
}

bool is_elf_for_this_machine(const fs::path& program) {
  Elf64_Ehdr header{};
  // O_NOFOLLOW makes opening a symbolic link fail, so a linked program is refused even if its
  // target would pass.
  int fd = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = ::read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  // Position-independent executables carry the type ET_DYN, so both types are accepted.
  return whole && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
         (header.e_type == ET_EXEC || header.e_type == ET_DYN);
}

// What `program --version` writes to its standard output (at most 4 KiB), or nothing when it cannot be
// started, fails, or does not end within `limit` (it is killed then).
std::optional<std::string> version_output(const fs::path& program, std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>("--version"), nullptr};
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The parent's write end is closed by now; otherwise the reads below would not see the end of
  // the output.
  std::string text;
  // One deadline serves reading and waiting: with a limit of 2000 ms, output that ends after 300
  // ms leaves 1700 ms for the exit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (char chunk[512];;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0 || text.size() > 4096) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  pid_t ended = 0;
  // waitpid gives 0 while the program runs. It is asked at least once, so a program that has ended
  // by the deadline is still collected.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::string last_word_of_first_line(const std::string& text) {
  auto line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  // Trailing blanks are gone by now, so the last space stands before the last word: "kivo-client
  // 1.4.2" gives 1.4.2, and a line without spaces is returned whole.
  return line.substr(line.rfind(' ') == std::string::npos ? 0 : line.rfind(' ') + 1);
}

}  // namespace

Status check_entry_programs(const fs::path& version_dir, std::string_view version, std::chrono::milliseconds limit) {
  if (!has_entry_program(version_dir))
    return fail(LauncherError::integrity("update archive refused: it has no executable bin/kivo-client"));
  for (auto name : kEntryPrograms) {
    auto program = version_dir / "bin" / name;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is refused by
    // the header check instead of being skipped.
    if (name != "kivo-client" && !fs::exists(fs::symlink_status(program, ec))) continue;
    if (!is_elf_for_this_machine(program)) return fail(refused(program, "is not a program for this machine (x86-64 ELF)"));
    auto output = version_output(program, limit);
    if (!output) return fail(refused(program, "does not answer --version"));
    if (last_word_of_first_line(*output) != version)
      return fail(refused(program, fmt::format("answers --version with \"{}\", not {}",
                                                output->substr(0, output->find('\n')).substr(0, 80), version)));
  }
  return {};
}

}  // namespace kivo
