#pragma once
#include <filesystem>
#include <optional>

#include "common/json.hpp"
#include "patcher/install/game_layout.hpp"
#include "platform/folders.hpp"

namespace kivo {

// What the launcher can see of a game's graphics environment: installDir, rendererMode, vulkanSupported,
// d3d9CompilerPresent, vcRuntimePresent, cacheFilesCount, cacheSizeBytes, recentCrashLog (in that order).
// The system checks read the Wine prefix's system32 (without a prefix they report false). Wine puts its own
// D3DX9, Direct3D 9 and Visual C++ runtime there, which serve games as the real ones do; its vulkan-1.dll
// only forwards to the host, so it counts as Vulkan support only when the host has a Vulkan driver.
// `wine_prefix`: the game's prefix, whose system folder is read.
Json diagnose_game_folder(const std::filesystem::path& game_folder, const GameLayout& layout, const Folders& folders,
                          const std::optional<std::filesystem::path>& wine_prefix);

}  // namespace kivo
