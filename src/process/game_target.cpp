/*
 * Resolves a game id to its catalogue entry, layout, install location and Wine prefix, from the
 * app's current state. find_game_target chains the steps: the games root first, then the search
 * under it, and a root that fails ends it with that error. Without a patcher or a catalogue the
 * entry stays empty.
 */
#include "process/game_target.hpp"

#include "app/settings.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {

std::optional<GameManifest> catalogue_entry(const AppContext& app, std::string_view game_id) {
  if (!app.patcher) return std::nullopt;
  auto catalogue = app.patcher->current_catalogue();
  if (!catalogue) return std::nullopt;
  // Points into the catalogue, which is held here only until the return, so the entry is copied
  // out.
  const GameManifest* game = find_game(*catalogue, game_id);
  return game ? std::optional<GameManifest>(*game) : std::nullopt;
}

std::optional<std::filesystem::path> game_wine_prefix(const AppContext& app, std::string_view game_id) {
  return app.settings ? wine_prefix_for(app.folders, app.settings->get(), game_id) : app.folders.wine_prefix();
}

Result<std::filesystem::path> app_games_root(AppContext& app) { return games_root(app.folders, *app.settings); }

GameTarget locate_game(AppContext& app, const std::filesystem::path& root, std::string_view game_id, bool search) {
  const auto catalogue = app.patcher ? app.patcher->current_catalogue() : nullptr;
  auto lookup = game_lookup(game_id, catalogue.get());
  GameTarget target;
  target.entry = catalogue_entry(app, game_id);
  if (search) target.location = locate_install(root, &app, lookup);
  // Moved only now, because the search above still reads the whole lookup.
  target.layout = std::move(lookup.layout);
  return target;
}

Result<GameTarget> find_game_target(AppContext& app, std::string_view game_id) {
  auto root = app_games_root(app);
  if (!root) return fail(root.error());
  return locate_game(app, *root, game_id);
}

}  // namespace kivo
