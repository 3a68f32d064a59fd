/*
 * Carries out one install or update request from lookup to end. The catalogue, the game and the
 * job registration are settled first, and a failure there returns before run_job() is entered.
 * Inside it the game is located, then the per-file road is tried where it applies, and the package
 * road takes whatever that one does not finish.
 */
#include "patcher/pipeline/download_game.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "patcher/patcher_state.hpp"
#include "patcher/pipeline/delta_path.hpp"
#include "patcher/pipeline/install_job.hpp"
#include "patcher/pipeline/package_install.hpp"

namespace kivo {

Status download_game(AppContext& app, std::string_view game_id, const std::optional<std::string>& download_url) {
  // Held until the function returns: `game` points into this catalogue, which may be replaced
  // while the job runs.
  auto catalogue = app.patcher->current_catalogue();
  if (!catalogue) return fail(LauncherError::validation("Game manifest is not loaded. Call patcher_get_manifest first."));
  const GameManifest* game = find_game(*catalogue, game_id);
  if (!game) return fail(LauncherError::not_found(fmt::format("Game '{}' not found in manifest", game_id)));
  auto guard = app.patcher->jobs().register_job(game->id, fmt::format("Installing {}", game->name));
  if (!guard) return fail(guard.error());
  auto token = app.auth->current_token();
  auto root = games_root(app.folders, *app.settings);
  if (!root) return fail(root.error());

  InstallJob job{app, *game, *root, {}, std::move(token), download_url, std::move(*guard), game_lookup(*game, catalogue.get()),
                 nullptr};
  return run_job<void>(&app, job.game.id, [&]() -> JobStatus {
    job.phase(PatchPhase::Verifying);
    job.location = job.locate();
    // Needs the location found just above, because the path of the executable is built from it.
    job.prefix = std::make_shared<PrefixPreparation>(app, job.location.folder / job.game.exe_path, job.game.id);
    if (job.location.found && !download_url && !job.game.files.empty())
      if (auto ended = update_file_by_file(job); std::holds_alternative<JobStatus>(ended))
        return std::get<JobStatus>(std::move(ended));
    return install_from_package(job);
  });
}

}  // namespace kivo
