/*
 * Binds the commands that download, verify and move a game to the patcher functions that do the
 * work. Each handler unpacks its checked arguments, makes one call and passes a failure on as it
 * came; success gives null, except for verification, which returns its result. All of them run on
 * the asynchronous pool.
 */
#include "app/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "patcher/move/move_game.hpp"
#include "patcher/pipeline/download_game.hpp"
#include "process/process_supervisor.hpp"
#include "patcher/verify/verify_game.hpp"

namespace kivo {
namespace {

Result<Json> download_game_command(AppContext& app, const CommandArgs& args) {
  if (auto ended = download_game(app, args.str("gameId"), args.opt_str("downloadUrl")); !ended) return fail(ended.error());
  return Json(nullptr);
}

Result<Json> verify_game_files_command(AppContext& app, const CommandArgs& args) {
  auto need = verify_game_files(app, args.str("gameId"), args.boolean("forceRepair"));
  if (!need) return fail(need.error());
  return Json(*need);
}

Result<Json> move_game_command(AppContext& app, const CommandArgs& args) {
  const auto game_id = args.str("gameId");
  // The running check goes in as a callable, so move_game can ask at the moment it needs the
  // answer rather than rely on one taken earlier.
  auto moved = move_game(app, game_id, args.str("targetDir"), [&] { return app.supervisor->is_running(game_id); });
  if (!moved) return fail(moved.error());
  return Json(nullptr);
}

}  // namespace

// The names and types listed here must match what the handlers read, because the dispatcher checks
// only these.
void register_install_commands(Dispatcher& d) {
  d.add({"download_game", RunMode::Async, {Managed::Patcher, Managed::DownloadClient, Managed::Auth, Managed::App},
         {{"gameId", ArgType::String, true}, {"downloadUrl", ArgType::String, false}}, download_game_command});
  d.add({"verify_game_files", RunMode::Async, {Managed::Http, Managed::Auth, Managed::Patcher, Managed::App},
         {{"gameId", ArgType::String, true}, {"forceRepair", ArgType::Boolean, true}}, verify_game_files_command});
  d.add({"move_game", RunMode::Async, {Managed::Patcher, Managed::Supervisor, Managed::State, Managed::App},
         {{"gameId", ArgType::String, true}, {"targetDir", ArgType::String, true}}, move_game_command});
}

}  // namespace kivo
