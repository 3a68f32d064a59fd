#include "commands/dispatcher.hpp"
#include "process/process_supervisor.hpp"

namespace kivo {
namespace {

Result<Json> is_game_running(AppContext& app, const CommandArgs& args) {
  return Json(app.supervisor->is_running(args.str("gameId")));
}

Result<Json> get_running_games(AppContext& app, const CommandArgs&) {
  Json out = Json::array();
  for (const auto& game : app.supervisor->running_games()) out.push_back(Json::array({game.game_id, game.pid}));
  return out;
}

}  // namespace

void register_process_commands(Dispatcher& d) {
  d.add({"is_game_running", RunMode::Sync, {Managed::Supervisor}, {{"gameId", ArgType::String, true}}, is_game_running});
  d.add({"get_running_games", RunMode::Sync, {Managed::Supervisor}, {}, get_running_games});
}

}  // namespace kivo
