#include "commands/dispatcher.hpp"
#include "common/clock.hpp"
#include "process/play_time.hpp"

namespace kivo {
namespace {

// {totalSeconds, lastStartedAt}: the seconds played (a run in progress counts up to now) and the last start
// in seconds since 1970, null for a game never started.
Result<Json> get_play_time(AppContext& app, const CommandArgs& args) {
  const auto played = app.play_time->played(args.str("gameId"), unix_now());
  Json out = Json::object();
  out["totalSeconds"] = played.seconds;
  out["lastStartedAt"] = played.last_started_at ? Json(*played.last_started_at) : Json(nullptr);
  return out;
}

}  // namespace

void register_play_time_commands(Dispatcher& d) {
  d.add({"get_play_time", RunMode::Sync, {Managed::App}, {{"gameId", ArgType::String, true}}, get_play_time});
}

}  // namespace kivo
