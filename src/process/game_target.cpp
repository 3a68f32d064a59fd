/*
 * Resolves a game id to its catalogue entry, executable name and install location. The entry is
 * looked up first because it supplies the executable name, which the install search then needs;
 * without a patcher, catalogue or entry the search goes on with the default name.
 */
#include "process/game_target.hpp"

#include "app/settings.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {

std::optional<GameManifest> catalogue_entry(const AppContext& app, std::string_view game_id) {
  if (!app.patcher) return std::nullopt;
  auto catalogue = app.patcher->current_catalogue();
  if (!catalogue) return std::nullopt;
  // find_game points into the catalogue held here, so the entry is copied before the catalogue
  // goes out of scope.
  const GameManifest* game = find_game(*catalogue, game_id);
  return game ? std::optional<GameManifest>(*game) : std::nullopt;
}

std::string preferred_executable(const std::optional<GameManifest>& entry) {
  return entry ? entry->exe_path : std::string("Brakka.exe");
}

Result<std::filesystem::path> app_games_root(AppContext& app) { return games_root(app.folders, *app.settings); }

GameTarget locate_game(AppContext& app, const std::filesystem::path& root, std::string_view game_id) {
  GameTarget target;
  target.entry = catalogue_entry(app, game_id);
  target.exe_name = preferred_executable(target.entry);
  target.location = locate_install(root, &app, game_id, target.exe_name);
  return target;
}

Result<GameTarget> find_game_target(AppContext& app, std::string_view game_id) {
  auto root = app_games_root(app);
  if (!root) return fail(root.error());
  return locate_game(app, *root, game_id);
}

}  // namespace kivo
