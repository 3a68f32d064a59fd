#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/install/game_layout.hpp"

namespace kivo {

// Picks the program to start, relative to `game_folder`: the layout's first executables, the
// catalogue's, the recorded one, then the layout's launch script when what it runs is there, its later
// executables, and the launch script last. Without a launch script the catalogue's executable is the
// answer when nothing else is there (its start then fails as a missing program), or nothing (an empty
// path) when that executable would lie outside the game folder.
std::filesystem::path choose_executable(const std::filesystem::path& game_folder, const GameLayout& layout,
                                        const std::optional<std::string>& recorded);

// Writes the launch script unless one at least as long is already there. Failures are ignored.
void write_launch_script(const std::filesystem::path& game_folder, const LaunchScript& script);

}  // namespace kivo
