/*
 * Measures the ping to a game server on the blocking pool and replies with the figure, or with
 * null when there is none.
 */
#include <fmt/format.h>

#include "app/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "net/server_ping.hpp"

namespace kivo {
namespace {

Result<Json> measure_server_ping(AppContext& app, const CommandArgs& args) {
  auto address = ping_target(args.opt_str("host"), app.deploy.game_server, app.deploy.retired_game_server);
  const uint16_t port = app.tuning.ping_tcp_port;
  auto measured = run_blocking(*app.blocking_pool, [&address, port] {
    return measure_ping(address, SocketIcmpEcho{}, port);
  });
  // Two layers are unpacked: the outer one fails when the pool job itself did not complete, the
  // inner one is empty when no ping was measured.
  if (!measured) return fail(LauncherError::other(fmt::format("Ping join error: {}", measured.error())));
  return *measured ? Json(**measured) : Json(nullptr);
}

}  // namespace

void register_ping_commands(Dispatcher& d) {
  d.add({"measure_server_ping", RunMode::Async, {}, {{"host", ArgType::String, false}}, measure_server_ping});
}

}  // namespace kivo
