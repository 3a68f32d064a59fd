#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_starter.hpp"
#include "platform/linux/child_process.hpp"

namespace kivo {

// How a Windows program reaches Wine: the Wine program, the launcher's starter that runs inside Wine, the
// prefix they use, and Wine's server program (which tells when a prefix's Wine session has ended).
struct WineRoad {
  std::string wine;
  std::filesystem::path starter;
  std::filesystem::path prefix;
  std::string wineserver;
};

struct StartCommand {
  std::vector<std::string> argv;
  EnvChanges env;
  std::filesystem::path working_dir;
  std::vector<int> keep_open = {};  // descriptors of the launcher's the command is started with (see ChildOptions)
  bool sandbox = false;             // the command is bwrap's, running the planned one in a sandbox
};

// Where GameMode's `gamemoderun` and MangoHud's `mangohud` are on the search path, each only when it can
// be used. GameMode's client asks its daemon over the session bus, and without one Debian's build aborts
// the program it runs (libdbus's check on the bus it failed to connect to): without a session bus
// address GameMode counts as not installed.
struct WrapperPrograms {
  std::optional<std::string> game_mode;
  std::optional<std::string> mango_hud;
};
WrapperPrograms find_wrappers(const EnvLookup& env);

// The programs a game start runs through, outermost first, each only when asked for and usable (above):
// GameMode's `gamemoderun`, then MangoHud's `mangohud`. Both are scripts that add to the
// environment (LD_PRELOAD; MANGOHUD=1) and `exec` what follows, so the process the launcher watches keeps
// its id and ends up as Wine (or the game) itself. `mangohud` rather than MANGOHUD=1 alone: the variable
// turns on only the Vulkan layer (DXVK), while the wrapper also preloads the OpenGL hook that Wine's own
// Direct3D 9 (wined3d, the native renderer) draws through. gamemoderun outermost: its small client library
// is meant to reach everything that follows it (its GAMEMODERUNEXEC runs further wrappers inside it),
// whereas with the order reversed the overlay library would be preloaded into gamemoderun's shell too.
std::vector<std::string> wrapper_programs(const GameWrappers& wanted, const EnvLookup& env);

// The command that starts a game: the program itself, or (`road` given) Wine running the starter, which
// starts the program and writes how it went into `report`, behind the `wrappers` (outermost first). Every
// game start is made here and nowhere else; the wrappers change neither the arguments nor the environment
// handed to the game. A launch script runs through the command interpreter, which would act on some
// characters in its arguments: such an argument is refused.
std::expected<StartCommand, std::string> game_start_command(const GameStartRequest& request, ProgramKind kind,
                                                            const WineRoad* road,
                                                            const std::filesystem::path& report,
                                                            const std::vector<std::string>& wrappers = {});

// Wine running the starter to wait again for a game it started earlier (its Windows process id and
// creation time from the first report).
StartCommand wine_attach_command(const WineRoad& road, const std::filesystem::path& report, uint32_t windows_pid,
                                 uint64_t created, const std::filesystem::path& working_dir);

// What every Wine process of the launcher gets: the prefix it was meant for.
EnvChanges wine_environment(const WineRoad& road);

}  // namespace kivo
