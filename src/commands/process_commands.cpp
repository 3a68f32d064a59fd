/*
 * Connects the commands about running and installed games to the supervisor and the process
 * functions. Those that work on an installed game first resolve its id with find_game_target,
 * which gives the folder and layout the later steps use. Changing the renderer or clearing the
 * cache is refused while the supervisor reports the game as running.
 */
#include "app/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "process/cache_maintenance.hpp"
#include "process/diagnostics.hpp"
#include "process/game_target.hpp"
#include "process/launch.hpp"
#include "process/process_supervisor.hpp"
#include "process/renderer.hpp"
#include "process/support_bundle.hpp"

namespace kivo {
namespace {

Result<Json> is_game_running(AppContext& app, const CommandArgs& args) {
  return Json(app.supervisor->is_running(args.str("gameId")));
}

Result<Json> get_running_games(AppContext& app, const CommandArgs&) {
  // Each entry is a two-element array, the game id and then the pid, so the order matters to
  // whoever reads it.
  Json out = Json::array();
  for (const auto& game : app.supervisor->running_games()) out.push_back(Json::array({game.game_id, game.pid}));
  return out;
}

Result<Json> launch(AppContext& app, const CommandArgs& args) {
  // The values fill the launch request by position, so their order must follow its fields. An
  // absent or null `allowUnsandboxed` becomes false.
  auto pid = launch_game(app, {args.str("gameId"), args.opt_str("installPath"), args.opt_str("sessionToken"),
                               args.opt_str("serverAddress"), args.opt_bool("allowUnsandboxed").value_or(false)});
  if (!pid) return fail(pid.error());
  return Json(*pid);
}

Result<Json> set_game_renderer(AppContext& app, const CommandArgs& args) {
  const auto game_id = args.str("gameId");
  // Checked before the target is looked up or anything is written, so a refusal leaves the
  // recorded renderer and the folder as they were.
  if (app.supervisor->is_running(game_id))
    return fail(LauncherError::conflict("Please close the game before switching the graphics renderer."));
  const auto mode = renderer_mode_from_input(args.str("renderer"));
  auto target = find_game_target(app, game_id);
  if (!target) return fail(target.error());
  // Both calls take the same `mode`, the one renderer_mode_from_input made of the text, and the
  // reply returns it, so the caller learns the mode used rather than the text it sent.
  record_renderer(target->location.folder, mode, app.deploy);
  apply_renderer(target->location.folder, target->layout, mode);
  return Json(mode);
}

Result<Json> clear_game_cache(AppContext& app, const CommandArgs& args) {
  const auto game_id = args.str("gameId");
  // Comes first, so no cache file is touched when the game is running.
  if (app.supervisor->is_running(game_id))
    return fail(LauncherError::conflict("Please close the game before clearing the shader & game cache."));
  auto target = find_game_target(app, game_id);
  if (!target) return fail(target.error());
  return clear_cache_and_refresh_flags(target->location.folder, target->layout);
}

Result<Json> diagnose_game_environment(AppContext& app, const CommandArgs& args) {
  auto target = find_game_target(app, args.str("gameId"));
  if (!target) return fail(target.error());
  return diagnose_game_folder(target->location.folder, target->layout, app.folders,
                              game_wine_prefix(app, target->layout.game_id));
}

// {path, bytes}: the support file written to `path`.
Result<Json> save_support_file_command(AppContext& app, const CommandArgs& args) {
  // The path is used as given; calls from the page never get this far, because page_call_refusal
  // turns this command down.
  const std::filesystem::path file(args.str("path"));
  auto bytes = save_support_file(app, args.str("gameId"), file);
  if (!bytes) return fail(bytes.error());
  return Json{{"path", file.string()}, {"bytes", *bytes}};
}

// Shared by the entries below so that the commands taking a game id agree on its name, type and
// being required.
const ArgSpec kGameId{"gameId", ArgType::String, true};

}  // namespace

void register_process_commands(Dispatcher& d) {
  using enum Managed;
  // The three optional texts are the overrides page_call_refusal denies to the page; they stay in
  // the table for other callers.
  d.add({"launch_game", RunMode::Async, {Supervisor, Auth, Patcher, App},
         {kGameId, {"installPath", ArgType::String, false}, {"sessionToken", ArgType::String, false},
          {"serverAddress", ArgType::String, false}, {"allowUnsandboxed", ArgType::Boolean, false}},
         launch});
  // This and the next command only query the supervisor, so they run on the calling thread; the
  // rest go to the asynchronous pool, where slower work does not hold up the caller.
  d.add({"is_game_running", RunMode::Sync, {Supervisor}, {kGameId}, is_game_running});
  d.add({"get_running_games", RunMode::Sync, {Supervisor}, {}, get_running_games});
  d.add({"clear_game_cache", RunMode::Async, {Supervisor, Patcher, App}, {kGameId}, clear_game_cache});
  d.add({"set_game_renderer", RunMode::Async, {Supervisor, Patcher, App},
         {kGameId, {"renderer", ArgType::String, true}}, set_game_renderer});
  d.add({"diagnose_game_environment", RunMode::Async, {Patcher, App}, {kGameId}, diagnose_game_environment});
  d.add({"save_support_file", RunMode::Async, {Patcher, App}, {kGameId, {"path", ArgType::String, true}},
         save_support_file_command});
}

}  // namespace kivo
