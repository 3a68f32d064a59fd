#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

// A game as the runtime commands see it: its catalogue entry (when the current catalogue has one), its
// layout (whose executable is the entry's, or the game's usual one without an entry), and where the
// install search found it.
struct GameTarget {
  std::optional<GameManifest> entry;
  GameLayout layout;
  InstallLocation location;
};

std::optional<GameManifest> catalogue_entry(const AppContext& app, std::string_view game_id);
// The Wine prefix the game runs in (its own, else the default), by the current settings.
std::optional<std::filesystem::path> game_wine_prefix(const AppContext& app, std::string_view game_id);
// The games root (created when missing); its failure is the caller's failure.
Result<std::filesystem::path> app_games_root(AppContext& app);
// `search` false: only the entry and the layout, nothing looked for (the caller names the folder).
GameTarget locate_game(AppContext& app, const std::filesystem::path& games_root, std::string_view game_id,
                       bool search = true);
// app_games_root, then locate_game.
Result<GameTarget> find_game_target(AppContext& app, std::string_view game_id);

}  // namespace kivo
