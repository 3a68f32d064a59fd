#include "platform/linux/wine_prefix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// A file of its own in `scratch` for a child's output, removed at the end of its life.
class OutputFile {
 public:
  explicit OutputFile(const fs::path& scratch) {
    path_ = (scratch / "kivo-wine-XXXXXX").string();
    // mkostemp replaces the X's in place, so from here path_ names the real file. On failure fd_
    // is -1, and the destructor then closes and removes nothing.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~OutputFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  // A copy would close the same descriptor and unlink the same file a second time.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int fd() const { return fd_; }
  // The last line with something on it, for an error message.
  std::string last_line() const {
    // Reading goes by path, so the offset that the child's writes have moved on the descriptor
    // does not matter.
    auto text = read_file(path_);
    if (!text) return {};
    std::string_view rest(*text);
    std::string_view last;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto line = trim(rest.substr(0, end));
      if (!line.empty()) last = line;
      // Blank lines never replace `last`: "a\n\n  \n" gives "a". The views point into `text`, so
      // the result is copied out before it goes.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return lossy_utf8(last);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Wine's own processes end a few seconds after the last program of a session; a session that outlives
// this limit holds a program of someone else's, which is left alone.
constexpr auto kSessionEndLimit = std::chrono::seconds(30);

// Decodes a waitpid status, which is not the exit code itself: on Linux a raw 256 reads "exit
// status 1".
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

// Starts one program quietly: no display, its output into `output`.
std::expected<pid_t, std::string> start_quietly(const std::vector<std::string>& argv, EnvChanges env, int output) {
  env.insert(env.end(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  return spawn_child(argv, env, "/", {.output = output});
}

// One Wine program in the prefix; its waitpid status, or why it did not run.
std::expected<int, std::string> run_wine(const WineRoad& road, std::vector<std::string> program, EnvChanges env,
                                         int output) {
  std::vector<std::string> argv{road.wine};
  argv.insert(argv.end(), program.begin(), program.end());
  auto pid = start_quietly(argv, std::move(env), output);
  if (!pid) return std::unexpected(pid.error());
  return wait_child(*pid);
}

// Wine's server program with `option` for the prefix, ended after the limit.
void run_wineserver(const WineRoad& road, const char* option, int output) {
  auto pid = start_quietly({road.wineserver, option}, wine_environment(road), output);
  if (!pid) return;
  if (auto status = wait_child_for(*pid, kSessionEndLimit); status && !*status) {
    ::kill(*pid, SIGKILL);
    (void)wait_child(*pid);
  }
}

// The Wine session that prepared the prefix has a desktop without a display, and a game that joined it
// would get no window ("no driver could be loaded"): the session ends before the prefix is used. In a
// prefix made just now nothing else can run, so the session is ended at once (wineserver -k); in one
// that existed before, a program of the player's may run in it, so the session is only waited for
// (wineserver -w), within a limit.
void end_session(const WineRoad& road, bool made_now, int output) {
  if (road.wineserver.empty()) return;
  if (made_now) run_wineserver(road, "-k", output);
  run_wineserver(road, "-w", output);
}

}  // namespace

std::expected<bool, std::string> wine_prefix_ready(const fs::path& prefix) {
  const auto name = lossy_utf8(prefix.string());
  if (!prefix.is_absolute()) return std::unexpected(fmt::format("the Wine prefix '{}' is not an absolute path", name));
  struct stat st {};
  // A failed stat counts as "not ready yet", not as an error. A link to a folder passes, because
  // stat follows links.
  if (::stat(prefix.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("the Wine prefix '{}' is not a folder", name));
  if (st.st_uid != ::getuid())
    return std::unexpected(fmt::format("the Wine prefix '{}' belongs to another user, and Wine uses only a prefix of "
                                       "the user who runs it", name));
  std::error_code ec;
  // With `ec`, a path that cannot be examined gives false instead of an exception.
  return fs::is_regular_file(prefix / ".update-timestamp", ec) &&
         fs::is_directory(prefix / "drive_c" / "windows" / "system32", ec);
}

std::expected<void, std::string> prepare_wine_prefix(const WineRoad& road, const fs::path& scratch) {
  const auto failed = [&](std::string_view why) {
    return std::unexpected(fmt::format("could not prepare the Wine prefix '{}': {}", lossy_utf8(road.prefix.string()), why));
  };
  OutputFile output(scratch);
  if (output.fd() < 0) return failed(fmt::format("no file for Wine's output in '{}'", lossy_utf8(scratch.string())));

  std::error_code ec;
  const bool made_now = !fs::exists(road.prefix, ec);
  auto env = wine_environment(road);
  env.emplace_back("WINEDLLOVERRIDES", "mscoree,mshtml=");  // no Mono or Gecko installer asks the player
  auto booted = run_wine(road, {"wineboot.exe", "--init"}, env, output.fd());
  if (!booted) return failed(fmt::format("wineboot did not start: {}", booted.error()));
  const bool booted_fine = WIFEXITED(*booted) && WEXITSTATUS(*booted) == 0;
  const auto said = booted_fine ? std::string() : output.last_line();
  // Best effort: a prefix that keeps Wine's crash dialog still runs games.
  if (booted_fine)
    (void)run_wine(road,
                   {"reg.exe", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD",
                    "/d", "0", "/f"},
                   wine_environment(road), output.fd());
  end_session(road, made_now, output.fd());
  if (!booted_fine)
    return failed(fmt::format("wineboot ended with {}{}{}", status_text(*booted), said.empty() ? "" : ": ", said));
  auto ready = wine_prefix_ready(road.prefix);
  if (!ready) return failed(ready.error());
  if (!*ready) {
    auto said = output.last_line();
    return failed(fmt::format("Wine left it unfinished{}{}", said.empty() ? "" : ": ", said));
  }
  return {};
}

}  // namespace kivo
