#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The script that starts whichever form of the game a folder holds, relative to the game folder.
inline constexpr std::string_view kLaunchScriptPath = "bin/game.cmd";
std::string_view launch_script_text();

// Picks the program to start, relative to `game_folder`: the usual executable, the catalogue's, the
// recorded one, then the interpreter-run launcher or the older client, and the launch script last.
std::filesystem::path choose_executable(const std::filesystem::path& game_folder, std::string_view preferred,
                                        const std::optional<std::string>& recorded);

// Writes the launch script unless one at least as long is already there. Failures are ignored.
void write_launch_script(const std::filesystem::path& game_folder);

}  // namespace kivo
