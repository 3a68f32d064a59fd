#include "platform/game_starter.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>

#include "common/text.hpp"

extern char** environ;

namespace kivo {
namespace fs = std::filesystem;
namespace {

class ChildProcess final : public GameProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  uint32_t pid() const override { return static_cast<uint32_t>(pid_); }

  std::expected<GameExit, std::string> wait() override {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
    GameExit exit;
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
  }

 private:
  pid_t pid_;
};

bool starts_with_bytes(const fs::path& path, std::string_view magic) {
  std::ifstream in(path, std::ios::binary);
  std::string head(magic.size(), '\0');
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}

bool has_execute_bit(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

std::vector<std::string> merged_environment(const GameStartRequest& request, bool through_wine) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto set = [&](const std::string& name, const std::string& value) {
    if (vars.emplace(name, value).second) order.push_back(name); else vars[name] = value;
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos) set(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : request.env) set(name, value);
  if (through_wine) set("WINEDLLOVERRIDES", "d3d9=n,b");
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with the merged environment; the error is the system's text.
std::expected<pid_t, std::string> spawn(std::vector<std::string> argv, std::vector<std::string> env,
                                        const fs::path& working_dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);  // kivoctl blocks Ctrl+C in its own threads; the game must not
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  auto args = c_strings(argv);
  auto vars = c_strings(env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), vars.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

}  // namespace

ProgramKind classify_program(const fs::path& program) {
  if (starts_with_bytes(program, "\x7f" "ELF")) return ProgramKind::Native;
  if (starts_with_bytes(program, "#!") && has_execute_bit(program)) return ProgramKind::Native;
  auto ext = to_lower_ascii(program.extension().string());
  if (ext == ".cmd" || ext == ".bat") return ProgramKind::WindowsScript;
  if (ext == ".exe") return ProgramKind::WindowsProgram;
  return ProgramKind::Native;
}

std::optional<std::string> PosixGameStarter::find_wine() const {
  auto named = env_("WINE");
  std::string wine = named && !is_blank(*named) ? std::string(trim(*named)) : std::string("wine");
  if (wine.find('/') != std::string::npos)
    return ::access(wine.c_str(), X_OK) == 0 ? std::optional(wine) : std::nullopt;
  auto path = env_("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      auto candidate = fs::path(path.substr(start, end - start)) / wine;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<GameProcess>, std::string> PosixGameStarter::start(const GameStartRequest& request) {
  const auto kind = classify_program(request.program);
  std::vector<std::string> argv;
  if (kind == ProgramKind::Native) {
    argv.push_back(request.program.string());
  } else {
    auto wine = find_wine();
    if (!wine) return std::unexpected(std::string("Wine is needed to start Windows games; install Wine or set WINE"));
    argv.push_back(*wine);
    // cmd takes Windows paths; the script's own folder is the working folder, so its name is enough.
    if (kind == ProgramKind::WindowsScript)
      argv.insert(argv.end(), {"cmd", "/c", request.program.filename().string()});
    else
      argv.push_back(request.program.string());
  }
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  auto pid = spawn(std::move(argv), merged_environment(request, kind != ProgramKind::Native), request.working_dir);
  if (!pid) return std::unexpected(pid.error());
  return std::make_unique<ChildProcess>(*pid);
}

}  // namespace kivo
