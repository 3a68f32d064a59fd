#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/game_starter.hpp"
#include "platform/linux/child_process.hpp"

namespace kivo {

// How a Windows program reaches Wine: the Wine program, the launcher's starter that runs inside Wine, and
// the prefix they use.
struct WineRoad {
  std::string wine;
  std::filesystem::path starter;
  std::filesystem::path prefix;
};

struct StartCommand {
  std::vector<std::string> argv;
  EnvChanges env;
  std::filesystem::path working_dir;
};

// The command that starts a game: the program itself, or (`road` given) Wine running the starter, which
// starts the program and writes how it went into `report`. Every game start is made here, so a wrapper
// that should run the game goes in front of this command and nowhere else. A launch script runs through
// the command interpreter, which would act on some characters in its arguments: such an argument is
// refused.
std::expected<StartCommand, std::string> game_start_command(const GameStartRequest& request, ProgramKind kind,
                                                            const WineRoad* road,
                                                            const std::filesystem::path& report);

// Wine running the starter to wait again for a game it started earlier (its Windows process id and
// creation time from the first report).
StartCommand wine_attach_command(const WineRoad& road, const std::filesystem::path& report, uint32_t windows_pid,
                                 uint64_t created, const std::filesystem::path& working_dir);

// What every Wine process of the launcher gets: the prefix it was meant for.
EnvChanges wine_environment(const WineRoad& road);

}  // namespace kivo
