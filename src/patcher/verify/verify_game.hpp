#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/install/game_layout.hpp"
#include "patcher/manifest/manifest.hpp"
#include "patcher/verify/scan_install.hpp"

namespace kivo {

struct AppContext;

// What verification tests in `folder`: every catalogue file with its digest, or else the executable
// and the core files that apply to this folder.
std::vector<FileCheck> verification_list(const GameManifest& game, const GameLayout& layout,
                                         const std::filesystem::path& folder);

// Whether the game needs a download: its files are tested against the catalogue (as a job of the game,
// so it steps aside while an install runs) and compared with the install record. Writes the record when
// the folder turns out complete and current without one. Blocking: run it as an asynchronous command.
Result<bool> verify_game_files(AppContext& app, std::string_view game_id, bool force_repair);

}  // namespace kivo
