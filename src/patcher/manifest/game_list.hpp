#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

struct AppContext;

// What the game list says about one game's copy on this machine.
struct LocalGameState {
  std::optional<std::string> installed_version;
  bool is_installed = false;
  bool needs_update = false;
};

// Joins the catalogue record with the located folder; `complete` is only consulted when a folder was found.
LocalGameState local_game_state(const GameManifest& game, const InstallLocation& location, bool complete);

// A complete copy installed by other means gets a record, unless a patch could bring it up to date (then
// its version is unknown and must not be claimed). Write failures are ignored.
void adopt_unrecorded_install(const std::filesystem::path& games_root, const GameManifest& game,
                              const InstallLocation& location, bool complete);

// The game list: one entry per catalogue game, in order (manifest, installed_version, is_installed,
// needs_update, is_busy).
Json list_games(const AppContext& app, const Manifest& catalogue, const std::filesystem::path& games_root);

}  // namespace kivo
