#pragma once
#include <filesystem>
#include <optional>

#include "common/json.hpp"

namespace kivo {

// What the launcher can see of a game's graphics environment: installDir, rendererMode, vulkanSupported,
// d3d9CompilerPresent, vcRuntimePresent, cacheFilesCount, cacheSizeBytes, recentCrashLog (in that order).
// `system_folder` is the Wine prefix's system32; without one the system checks report false.
Json diagnose_game_folder(const std::filesystem::path& game_folder,
                          const std::optional<std::filesystem::path>& system_folder);

}  // namespace kivo
