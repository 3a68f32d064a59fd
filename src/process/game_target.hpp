#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

// A game as the runtime commands see it: its catalogue entry (when the current catalogue has one), the
// executable name the install search uses, and where the install search found it.
struct GameTarget {
  std::optional<GameManifest> entry;
  std::string exe_name;
  InstallLocation location;
};

std::optional<GameManifest> catalogue_entry(const AppContext& app, std::string_view game_id);
// The entry's exe_path, or "Brakka.exe" without an entry.
std::string preferred_executable(const std::optional<GameManifest>& entry);
// The games root (created when missing); its failure is the caller's failure.
Result<std::filesystem::path> app_games_root(AppContext& app);
GameTarget locate_game(AppContext& app, const std::filesystem::path& games_root, std::string_view game_id);
// app_games_root, then locate_game.
Result<GameTarget> find_game_target(AppContext& app, std::string_view game_id);

}  // namespace kivo
