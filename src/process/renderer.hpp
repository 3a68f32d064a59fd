#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/deployment.hpp"
#include "patcher/install/game_layout.hpp"

namespace kivo {

// A library of at least this size is the DXVK build of d3d9.dll; a smaller one is the native library.
inline constexpr uint64_t kDxvkLibraryMinBytes = 800'000;

// "d3d9", "dxvk" or "auto" for a player's input (trimmed, ASCII case ignored, aliases accepted).
std::string renderer_mode_from_input(std::string_view input);

// Puts the library of `mode` in place as d3d9.dll in the layout's renderer folder, keeping copies of what
// it replaces. Never fails: every copy, delete or size query that fails is skipped.
void apply_renderer(const std::filesystem::path& game_folder, const GameLayout& layout, std::string_view mode);

// Sets `renderer` in the game's configuration (a full default configuration when the file is missing),
// written with keys in byte order. A file that exists but is not JSON is left as it is, so that a player's
// hand edit is never replaced. Write failures are ignored.
void record_renderer(const std::filesystem::path& game_folder, std::string_view mode, const Deployment& deploy);

}  // namespace kivo
