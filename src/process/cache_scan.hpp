#pragma once
#include <cstdint>
#include <filesystem>

#include "patcher/install/game_layout.hpp"

namespace kivo {

struct CacheScan {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Counts (and with `delete_files` removes) the game's cache, log and dump files in the cache folders its
// layout names, direct files only. Deleting counts only what was actually removed.
CacheScan scan_cache(const std::filesystem::path& game_folder, const GameLayout& layout, bool delete_files);

}  // namespace kivo
