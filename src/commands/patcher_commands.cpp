/*
 * Answers with the manifest or the list of games, and pauses or cancels a job. The catalogue
 * handlers store a freshly loaded catalogue in the patcher state and answer from the stored one.
 * The job handlers only set flags found by game id, which the job has to notice for itself; they
 * reply false when that game has no job.
 */
#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/manifest/app_catalogue.hpp"
#include "patcher/manifest/game_list.hpp"
#include "patcher/patcher_state.hpp"

namespace kivo {
namespace {

// Has no fallback: a failed load is the reply even if an earlier catalogue is stored, unlike in
// patcher_get_games().
Result<Json> patcher_get_manifest(AppContext& app, const CommandArgs&) {
  auto loaded = load_app_catalogue(app);
  if (!loaded) return fail(loaded.error());
  return manifest_to_json(*app.patcher->store_current_catalogue(std::move(*loaded)));
}

// A refused session still gets the list of the catalogue this run already has.
Result<Json> patcher_get_games(AppContext& app, const CommandArgs&) {
  // Shared ownership keeps this catalogue alive while the list is built, even if another call
  // stores a newer one meanwhile.
  std::shared_ptr<const Manifest> catalogue;
  if (auto loaded = load_app_catalogue(app)) {
    catalogue = app.patcher->store_current_catalogue(std::move(*loaded));
  } else {
    catalogue = app.patcher->current_catalogue();
    // The load error is reported only when no earlier catalogue can stand in for it.
    if (!catalogue) return fail(loaded.error());
  }
  auto root = games_root(app.folders, *app.settings);
  if (!root) return fail(root.error());
  return list_games(app, *catalogue, *root);
}

Result<Json> patcher_pause_job(AppContext& app, const CommandArgs& args) {
  const auto game_id = args.str("gameId");
  const bool paused = args.boolean("paused");
  auto flags = app.patcher->jobs().find(game_id);
  if (!flags) return Json(false);
  flags->pause->store(paused);
  emit_patch_state(&app, game_id, paused ? PatchPhase::Paused : PatchPhase::Downloading);
  return Json(true);
}

// The job reports "cancelled" itself once it notices the flag.
Result<Json> patcher_cancel_job(AppContext& app, const CommandArgs& args) {
  auto flags = app.patcher->jobs().find(args.str("gameId"));
  if (!flags) return Json(false);
  flags->cancel->store(true);
  // Cleared after cancel is set, so that a paused job which wakes up finds the cancel flag already
  // there.
  flags->pause->store(false);
  return Json(true);
}

}  // namespace

void register_patcher_commands(Dispatcher& d) {
  const std::vector<Managed> catalogue_objects{Managed::Http, Managed::Auth, Managed::Patcher};
  d.add({"patcher_get_manifest", RunMode::Async, catalogue_objects, {}, patcher_get_manifest});
  d.add({"patcher_get_games", RunMode::Async, catalogue_objects, {}, patcher_get_games});
  d.add({"patcher_pause_job", RunMode::Async, {Managed::Patcher},
         {{"gameId", ArgType::String, true}, {"paused", ArgType::Boolean, true}}, patcher_pause_job});
  d.add({"patcher_cancel_job", RunMode::Async, {Managed::Patcher}, {{"gameId", ArgType::String, true}},
         patcher_cancel_job});
}

}  // namespace kivo
