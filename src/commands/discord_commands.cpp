/*
 * Exposes the Discord presence operations as commands. The handlers that change the presence build
 * an activity from their arguments and pass a small operation to a shared helper, which runs it on
 * the blocking pool and replies with the resulting status. The status query skips the pool and
 * reads the manager directly.
 */
#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "discord_rpc/discord_rpc_manager.hpp"

namespace kivo {
namespace {

// Socket work stays off the command threads: it runs on the blocking pool while the command waits.
template <class Operation>
Result<Json> on_blocking_pool(AppContext& app, Operation operation) {
  // The lambda holds references to this call's locals, which is sound only because run_blocking
  // waits for it. The failure handled below is the worker's own; a status returned by the
  // operation is passed on as JSON.
  auto status = run_blocking(*app.blocking_pool, [&app, &operation] { return operation(*app.rpc); });
  if (!status) return fail(LauncherError::other(fmt::format("Discord RPC worker error: {}", status.error())));
  return discord_status_to_json(*status);
}

Result<Json> set_idle(AppContext& app, const CommandArgs& args) {
  IdleActivity idle{args.opt_str("gameTitle"), args.opt_str("largeImageKey")};
  return on_blocking_pool(app, [&](DiscordRpcManager& rpc) { return rpc.apply(idle); });
}

Result<Json> set_in_game(AppContext& app, const CommandArgs& args) {
  InGameActivity in_game;
  in_game.game_title = args.str("gameTitle");
  // A missing status becomes \"Playing\"; the other optional fields stay unset, which leaves their
  // handling to the manager.
  in_game.status = args.opt_str("status").value_or("Playing");
  in_game.details = args.opt_str("details");
  in_game.app_id = args.opt_str("appId");
  in_game.large_image_key = args.opt_str("largeImageKey");
  in_game.small_image_key = args.opt_str("smallImageKey");
  return on_blocking_pool(app, [&](DiscordRpcManager& rpc) { return rpc.apply(in_game); });
}

Result<Json> update_presence(AppContext& app, const CommandArgs& args) {
  // The record is available under this type because the registration below gives the `activity`
  // argument a decoder for it. Change the type and the decoder together.
  const auto& activity = args.record<PresenceActivity>("activity");
  return on_blocking_pool(app, [&](DiscordRpcManager& rpc) { return rpc.apply(activity); });
}

}  // namespace

void register_discord_commands(Dispatcher& d) {
  const auto text = ArgType::String;
  d.add({"discord_set_idle", RunMode::Async, {Managed::Rpc},
         {{"gameTitle", text, false}, {"largeImageKey", text, false}}, set_idle});
  d.add({"discord_set_in_game", RunMode::Async, {Managed::Rpc},
         {{"gameTitle", text, true}, {"status", text, false}, {"details", text, false}, {"appId", text, false},
          {"largeImageKey", text, false}, {"smallImageKey", text, false}},
         set_in_game});
  d.add({"discord_update_presence", RunMode::Async, {Managed::Rpc}, {{"activity", ArgType::Object, true, record_decoder(presence_activity_from_json)}},
         update_presence});
  d.add({"discord_clear_presence", RunMode::Async, {Managed::Rpc}, {},
         [](AppContext& app, const CommandArgs&) {
           return on_blocking_pool(app, [](DiscordRpcManager& rpc) { return rpc.clear(); });
         }});
  // Sync, unlike the others, because it only asks for the current status and hands no work to the
  // pool.
  d.add({"discord_get_status", RunMode::Sync, {Managed::Rpc}, {},
         [](AppContext& app, const CommandArgs&) -> Result<Json> { return discord_status_to_json(app.rpc->status()); }});
}

}  // namespace kivo
