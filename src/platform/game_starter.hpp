#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.hpp"

namespace kivo {

// Tools a game may run through, as the player asked for them; a tool that is not installed is left out.
struct GameWrappers {
  bool game_mode = false;  // GameMode's `gamemoderun`
  bool mango_hud = false;  // MangoHud's `mangohud` overlay
};

// A game started in a sandbox sees the system read-only, its own folder (and the Wine prefix) writable,
// the display, sound and the GPU, and `home` in place of the player's home folder.
struct GameSandbox {
  std::filesystem::path game_folder;
  std::filesystem::path home;
  bool network = true;
};

struct GameStartRequest {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
  GameWrappers wrappers;
  std::optional<GameSandbox> sandbox;
  std::optional<std::filesystem::path> wine_prefix;  // a Windows program's prefix; nothing: Folders::wine_prefix()
};

// How a game process ended: its exit code, or the signal that ended it (then there is no exit code).
struct GameExit {
  std::optional<int32_t> exit_code;
  int signal = 0;
  // What Wine's debugger printed about an unhandled exception in the game (empty when it printed nothing).
  std::string crash_report;
};

// A started game. wait() blocks until the game ends; call it once, from the thread that watches it.
class GameProcess {
 public:
  virtual ~GameProcess() = default;
  virtual uint32_t pid() const = 0;
  virtual std::expected<GameExit, std::string> wait() = 0;
};

// Starts a game; fails with a text for people. Called from any thread; may take a while (a Windows game's
// first start prepares the Wine prefix).
class GameStarter {
 public:
  virtual ~GameStarter() = default;
  virtual std::expected<std::unique_ptr<GameProcess>, std::string> start(const GameStartRequest& request) = 0;
  // Does beforehand, silently, the long work a first start of `program` would begin with (for a Windows
  // program: preparing the Wine prefix), so that the start itself is quick; a start meanwhile waits for
  // it. `program` need not exist yet (its name then tells what it is). Called from any thread; blocks.
  // `wine_prefix`: the game's own prefix; nothing: the default one.
  virtual std::expected<void, std::string> prepare(const std::filesystem::path& program,
                                                   const std::optional<std::filesystem::path>& wine_prefix) {
    (void)program;
    (void)wine_prefix;
    return {};
  }
  // Which of the tools of GameWrappers are installed and usable, so that a start can use them.
  virtual GameWrappers installed_wrappers() const { return {}; }
  // What Windows games run through says of its version ("wine-8.0 (Debian 8.0~repack-4)"); nothing when
  // it is not installed.
  virtual std::optional<std::string> windows_runtime_version() const { return std::nullopt; }
  // Why a game cannot start in a sandbox here (with or without the network), for people; nothing when it can.
  virtual std::optional<std::string> sandbox_unavailable(bool network) const {
    (void)network;
    return "this system offers no sandbox";
  }
};

enum class ProgramKind { Native, WindowsProgram, WindowsScript };

struct WineRoad;  // platform/linux/start_command.hpp

// ELF files and scripts with an execute bit run natively; other ".exe" files, and ".cmd"/".bat" scripts,
// are Windows programs that need Wine.
ProgramKind classify_program(const std::filesystem::path& program);

// Linux form: native programs through posix_spawn with standard input from /dev/null and a process group
// of their own, so that a Ctrl+C meant for the launcher does not reach the game. Windows programs run
// through Wine ($WINE, else `wine` on PATH) in the request's prefix (else that of Folders::wine_prefix()),
// which the first start in it prepares, with the game's own d3d9.dll preferred; inside Wine a starter of
// the launcher's own runs the program and reports its full exit code (see platform/linux/wine_game_process.hpp).
// The tools a request asks for are found on PATH (see wrapper_programs in platform/linux/start_command.hpp).
// A sandbox is Debian's bubblewrap (see platform/linux/sandbox_command.hpp).
// The prefix is prepared by one start or preparation at a time, across the launcher's processes too (a
// lock file per prefix in the local data folder): another waits, then finds it ready.
class PosixGameStarter final : public GameStarter {
 public:
  explicit PosixGameStarter(EnvLookup env = process_environment()) : env_(std::move(env)) {}
  std::expected<std::unique_ptr<GameProcess>, std::string> start(const GameStartRequest& request) override;
  std::expected<void, std::string> prepare(const std::filesystem::path& program,
                                           const std::optional<std::filesystem::path>& wine_prefix) override;
  GameWrappers installed_wrappers() const override;
  std::optional<std::string> windows_runtime_version() const override;
  std::optional<std::string> sandbox_unavailable(bool network) const override;

 private:
  std::expected<std::unique_ptr<GameProcess>, std::string> start_windows(const GameStartRequest& request,
                                                                         ProgramKind kind);
  // The prefix of `road`, prepared unless it is ready, under the prefix's lock.
  std::expected<void, std::string> ready_prefix(const WineRoad& road);
  // The lock of one prefix in this process: one preparation of a prefix at a time, while games of other
  // prefixes start.
  std::shared_ptr<std::mutex> prefix_lock(const std::filesystem::path& prefix);

  EnvLookup env_;
  std::mutex locks_mutex_;  // guards prefix_locks_, held only to look one up or add it
  std::map<std::filesystem::path, std::shared_ptr<std::mutex>> prefix_locks_;
};

}  // namespace kivo
