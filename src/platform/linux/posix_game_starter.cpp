#include <fcntl.h>

#include <fmt/format.h>

#include "common/exclusive_lock.hpp"
#include "common/short_digest.hpp"
#include "common/text.hpp"
#include "platform/game_starter.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/game_starter_file.hpp"
#include "platform/linux/program_search.hpp"
#include "platform/linux/sandbox_command.hpp"
#include "platform/linux/sandboxed_start.hpp"
#include "platform/linux/wine_game_process.hpp"
#include "platform/linux/wine_prefix.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// $WINE (a path, or a name searched on PATH), else `wine` on PATH; always as an absolute path, since the
// game's folder is Wine's working folder.
std::expected<std::string, std::string> find_wine(const EnvLookup& env) {
  auto named = env("WINE");
  const std::string wine = named && !is_blank(*named) ? std::string(trim(*named)) : std::string("wine");
  const auto missing = [] {
    return std::unexpected(std::string("Wine is needed to start Windows games; install the Debian package wine or set WINE"));
  };
  if (wine.find('/') != std::string::npos) {
    std::error_code ec;
    if (!fs::exists(wine, ec)) return missing();
    if (!is_program(wine)) return std::unexpected(fmt::format("WINE names '{}', which is not a program", lossy_utf8(wine)));
    return fs::absolute(wine, ec).string();
  }
  if (auto found = find_on_search_path(wine, env)) return *found;
  return missing();
}

// Wine's server program: $WINESERVER (as Wine itself reads it), else the one beside the Wine program,
// else `wineserver` on PATH; empty when there is none.
std::string find_wineserver(const std::string& wine, const EnvLookup& env) {
  if (auto named = env("WINESERVER"); named && !is_blank(*named)) {
    const std::string server(trim(*named));
    if (server.find('/') != std::string::npos) return is_program(server) ? server : std::string();
    return find_on_search_path(server, env).value_or(std::string());
  }
  const auto beside = (fs::path(wine).parent_path() / "wineserver").string();
  if (is_program(beside)) return beside;
  return find_on_search_path("wineserver", env).value_or(std::string());
}

// Where the starter's reports and Wine's output go: the user's runtime folder, else the temporary folder.
fs::path scratch_folder(const EnvLookup& env) {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    std::error_code ec;
    // Relative values and folders that do not exist are passed over, so the next variable or /tmp
    // is used.
    if (auto value = env(name); value && fs::path(*value).is_absolute() && fs::is_directory(*value, ec)) return *value;
  }
  return "/tmp";
}

// How a Windows program reaches Wine here, but for the starter (which only a start needs): in the game's
// own prefix, else the default one.
std::expected<WineRoad, std::string> wine_road(const EnvLookup& env, const std::optional<fs::path>& own_prefix) {
  auto wine = find_wine(env);
  if (!wine) return std::unexpected(wine.error());
  auto prefix = own_prefix ? own_prefix : Folders(env).wine_prefix();
  if (!prefix) return std::unexpected(std::string("no Wine prefix: set WINEPREFIX or HOME"));
  return WineRoad{*wine, {}, *prefix, find_wineserver(*wine, env)};
}

// The lock every launcher process takes to look at and prepare one prefix: a file in the local data
// folder named after the prefix's path (descriptor -1, locking nothing, when there is no such folder).
int prefix_lock_file(const Folders& folders, const fs::path& prefix) {
  auto local = folders.app_local();
  if (!local) return -1;
  std::error_code ec;
  fs::create_directories(*local / "wine", ec);
  const auto file = *local / "wine" / fmt::format("prefix-{}.lock", short_digest(prefix.string()));
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::shared_ptr<std::mutex> PosixGameStarter::prefix_lock(const fs::path& prefix) {
  std::lock_guard lock(locks_mutex_);
  auto& found = prefix_locks_[prefix.lexically_normal()];
  if (!found) found = std::make_shared<std::mutex>();
  return found;
}

std::expected<void, std::string> PosixGameStarter::ready_prefix(const WineRoad& road) {
  const auto prefix_mutex = prefix_lock(road.prefix);
  std::lock_guard lock(*prefix_mutex);
  ExclusiveLock other_processes_wait(prefix_lock_file(Folders(env_), road.prefix));
  auto ready = wine_prefix_ready(road.prefix);
  if (!ready) return std::unexpected(ready.error());
  if (*ready) return {};
  return prepare_wine_prefix(road, scratch_folder(env_));
}

std::expected<void, std::string> PosixGameStarter::prepare(const fs::path& program,
                                                            const std::optional<fs::path>& wine_prefix) {
  if (classify_program(program) == ProgramKind::Native) return {};
  auto road = wine_road(env_, wine_prefix);
  if (!road) return std::unexpected(road.error());
  return ready_prefix(*road);
}

std::optional<std::string> PosixGameStarter::sandbox_unavailable(bool network) const {
  auto found = find_sandbox(env_, network);
  if (found) return std::nullopt;
  return found.error();
}

GameWrappers PosixGameStarter::installed_wrappers() const {
  const auto found = find_wrappers(env_);
  return {found.game_mode.has_value(), found.mango_hud.has_value()};
}

std::optional<std::string> PosixGameStarter::windows_runtime_version() const {
  auto wine = find_wine(env_);
  if (!wine) return std::nullopt;
  auto output = program_output({*wine, "--version"}, std::chrono::seconds(5));
  if (!output) return std::nullopt;
  // Debian's wrapper may warn first (no 32-bit Wine); the version line is Wine's own "wine-8.0 (...)".
  std::string_view rest = *output;
  while (!rest.empty()) {
    auto line = trim(rest.substr(0, rest.find('\n')));
    if (line.starts_with("wine-")) return std::string(line);
    rest = rest.find('\n') == std::string_view::npos ? std::string_view() : rest.substr(rest.find('\n') + 1);
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<GameProcess>, std::string> PosixGameStarter::start(const GameStartRequest& request) {
  const auto kind = classify_program(request.program);
  if (kind != ProgramKind::Native) return start_windows(request, kind);
  const SandboxedStart start(request, env_, scratch_folder(env_));
  auto command = game_start_command(request, kind, nullptr, {}, start.wrappers());
  if (command) command = start.command(std::move(*command), {}, request.program.string());
  if (!command) return std::unexpected(command.error());
  auto pid = spawn_child(command->argv, command->env, command->working_dir, {.keep_open = command->keep_open});
  if (!pid) return std::unexpected(pid.error());
  return std::make_unique<ChildProcess>(*pid, request.sandbox.has_value());
}

std::expected<std::unique_ptr<GameProcess>, std::string> PosixGameStarter::start_windows(const GameStartRequest& request,
                                                                                         ProgramKind kind) {
  auto road = wine_road(env_, request.wine_prefix);
  if (!road) return std::unexpected(road.error());
  auto starter = game_starter_file(Folders(env_));
  if (!starter) return std::unexpected(starter.error());
  road->starter = *starter;
  if (auto ready = ready_prefix(*road); !ready) return std::unexpected(ready.error());
  auto report = StarterReportFile::create(scratch_folder(env_));
  if (!report) return std::unexpected(report.error());
  const SandboxedStart start(request, env_, scratch_folder(env_));
  SandboxPlan shown;
  shown.writable = {road->prefix, (*report)->path()};
  shown.readable = {road->starter};
  // The sandbox's first process is bwrap's own, which takes in whatever is left alone there: the starter
  // is made a subreaper again inside, so that the game's process still becomes its child.
  shown.reaper_pid_variable = kStarterPidVariable;
  auto command = game_start_command(request, kind, &*road, (*report)->path(), start.wrappers());
  if (command) command = start.command(std::move(*command), std::move(shown), road->wine);
  if (!command) return std::unexpected(command.error());
  return WineGameProcess::start(*command, *road, std::move(*report));
}

}  // namespace kivo
