/*
 * Adds the presence and ping subcommands, which turn their options into launcher commands and
 * print the reply as text. Option values live in shared pointers that the callbacks capture,
 * because CLI11 fills them while parsing, after the functions that registered them have returned.
 * A reply that is not a Value goes to print_reply, whose result becomes the exit code.
 */
#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/terminal_text.hpp"

namespace kivo {
namespace {

// "connected (app ID)" or "not connected (app ID): last error".
void print_presence_status(const Json& status) {
  // at() throws on a missing key, so a status must carry all three fields; a `last_error` that is
  // not a string, such as null, adds no text.
  const auto app_id = terminal_text(status.at("app_id").get<std::string>());
  const auto& error = status.at("last_error");
  if (status.at("connected").get<bool>())
    fmt::print("connected (app {})\n", app_id);
  else
    fmt::print("not connected (app {}){}\n", app_id, error.is_string() ? ": " + terminal_text(error.get<std::string>()) : "");
}

void add_presence(CLI::App& cli, CliRuntime& runtime) {
  auto* presence = cli.add_subcommand("presence", "Show the Discord presence status, or change the presence");
  auto idle = std::make_shared<std::string>();
  auto in_game = std::make_shared<std::string>();
  auto clear = std::make_shared<bool>(false);
  auto* idle_opt = presence->add_option("--idle", *idle, "publish the idle presence viewing TITLE")
                       ->option_text("TITLE");
  auto* game_opt = presence->add_option("--in-game", *in_game, "publish the in-game presence for TITLE")
                       ->option_text("TITLE");
  auto* clear_opt = presence->add_flag("--clear", *clear, "remove the presence");
  // CLI11 rejects a command line that combines two of these, so the order of the tests in the
  // callback does not matter.
  idle_opt->excludes(game_opt)->excludes(clear_opt);
  game_opt->excludes(clear_opt);
  presence->callback([&runtime, idle, in_game, clear, idle_opt, game_opt] {
    CommandReply reply;
    // Tests whether the option was given and not its text, so an empty TITLE is still sent. Each
    // branch's value ends up in print_presence_status, so the commands that change the presence
    // must reply with the same fields as discord_get_status.
    if (idle_opt->count() > 0)
      reply = runtime.call("discord_set_idle", {{"gameTitle", *idle}});
    else if (game_opt->count() > 0)
      reply = runtime.call("discord_set_in_game", {{"gameTitle", *in_game}});
    else if (*clear)
      reply = runtime.call("discord_clear_presence", Json::object());
    else
      reply = runtime.call("discord_get_status", Json::object());
    if (reply.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(reply);
      return;
    }
    print_presence_status(reply.value);
  });
}

void add_ping(CLI::App& cli, CliRuntime& runtime) {
  auto* ping = cli.add_subcommand("ping", "Measure the round-trip time to a game server");
  auto host = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto* host_opt = ping->add_option("HOST", *host, "IPv4 address (default: the current game server)");
  ping->add_flag("--json", *json, "print the command's raw JSON reply");
  ping->callback([&runtime, host, json, host_opt] {
    Json args = Json::object();
    // Left out when not given, so that the command chooses the current game server.
    if (host_opt->count() > 0) args["host"] = *host;
    auto reply = runtime.call("measure_server_ping", args);
    // With --json a successful reply also goes through print_reply, which then sets the exit code.
    if (*json || reply.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(reply);
      return;
    }
    // A null value is a successful reply without a time: it prints "unreachable" and leaves the
    // exit code as it was.
    if (reply.value.is_null())
      fmt::print("unreachable\n");
    else
      fmt::print("{} ms\n", reply.value.get<uint32_t>());
  });
}

}  // namespace

void add_presence_cli(CLI::App& cli, CliRuntime& runtime) {
  add_presence(cli, runtime);
  add_ping(cli, runtime);
}

}  // namespace kivo
