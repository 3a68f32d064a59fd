// The catalogue joined with each game's local install state and job state.
#include "patcher/manifest/game_list.hpp"

#include "app/app_context.hpp"
#include "common/clock.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {

LocalGameState local_game_state(const GameManifest& game, const InstallLocation& location, bool complete) {
  LocalGameState state;
  state.is_installed = location.found;
  // A record without a folder still reports its version, but the game then counts as neither
  // installed nor in need of an update.
  if (location.record) {
    state.installed_version = location.record->version;
    if (location.found) state.needs_update = !complete || is_newer_version(game.version, location.record->version);
  } else if (location.found) {
    // With no record the real version is unknown, so the catalogue's is shown and only an
    // incomplete copy asks for an update.
    state.installed_version = game.version;
    state.needs_update = !complete;
  }
  return state;
}

void adopt_unrecorded_install(const std::filesystem::path& games_root, const GameManifest& game,
                              const InstallLocation& location, bool complete) {
  // A patch URL alone counts here, even without a hash, so this is wider than has_usable_patch.
  const bool has_patch = game.patch_url && !game.patch_url->empty();
  if (!location.found || !complete || location.record || has_patch) return;
  (void)save_install_record(games_root, location.folder, {game.id, game.version, game.exe_path, unix_now()});
}

Json list_games(const AppContext& app, const Manifest& catalogue, const std::filesystem::path& games_root) {
  Json entries = Json::array();
  for (const auto& game : catalogue.games) {
    const auto lookup = game_lookup(game, &catalogue);
    auto location = locate_install(games_root, &app, lookup);
    const bool complete = location.found && is_complete_install(location.folder, lookup.layout);
    auto state = local_game_state(game, location, complete);
    adopt_unrecorded_install(games_root, game, location, complete);
    Json entry = Json::object();
    entry["manifest"] = game_to_json(game);
    entry["installed_version"] = state.installed_version ? Json(*state.installed_version) : Json(nullptr);
    entry["is_installed"] = state.is_installed;
    entry["needs_update"] = state.needs_update;
    entry["is_busy"] = app.patcher->jobs().has_job(game.id);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kivo
