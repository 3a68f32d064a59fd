#pragma once
#include <filesystem>

#include "common/json.hpp"
#include "patcher/install/game_layout.hpp"

namespace kivo {

// Deletes the game's cache files and rewrites the empty patch flags the game checks at start. Returns
// {"removedFiles", "freedBytes", "message"}. Never fails: files that cannot be removed or written are skipped.
Json clear_cache_and_refresh_flags(const std::filesystem::path& game_folder, const GameLayout& layout);

}  // namespace kivo
