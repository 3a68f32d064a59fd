/*
 * Adds the sandbox subcommand, which shows the sandbox settings and, when a state or games are
 * given, changes them first. The callback reads the current settings, sends back an edited copy
 * and prints whichever view came last, so after a change the output shows what the launcher
 * answered and not what was typed.
 */
#include <fmt/format.h>

#include <algorithm>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/terminal_text.hpp"

namespace kivo {
namespace {

// The settings as the view holds them, changed as asked: the whole record goes back, since an absent
// folder or launch behaviour would reset it.
Json changed_settings(Json settings, const std::string& state, const std::vector<std::string>& offline,
                      const std::vector<std::string>& online) {
  // Empty means STATE was not given, and the switch stays as it is.
  if (!state.empty()) settings["sandboxGame"] = state == "on";
  std::vector<std::string> games = settings.value("noNetworkGames", std::vector<std::string>{});
  // An id already listed is not added twice.
  for (const auto& id : offline)
    if (std::find(games.begin(), games.end(), id) == games.end()) games.push_back(id);
  // Removal comes last, so an id given to both options ends up with network. With a, b stored,
  // --no-network b c and --network a leave b, c.
  std::erase_if(games, [&](const std::string& id) { return std::find(online.begin(), online.end(), id) != online.end(); });
  settings["noNetworkGames"] = games;
  return settings;
}

// Needs a view with "settings"; the other values fall back to off, none and ready when absent.
void print_sandbox(const Json& view) {
  const auto& settings = view.at("settings");
  const auto games = settings.value("noNetworkGames", std::vector<std::string>{});
  std::string list;
  for (const auto& id : games) list += (list.empty() ? "" : ", ") + terminal_text(id);
  fmt::print("sandbox: {}\nno network: {}\n", settings.value("sandboxGame", false) ? "on" : "off",
             list.empty() ? "none" : list);
  // Only a string counts as a problem; null or a missing key prints "ready".
  const auto& problem = view.value("sandboxProblem", Json());
  fmt::print("bubblewrap: {}\n", problem.is_string() ? "cannot start: " + terminal_text(problem.get<std::string>()) : "ready");
}

}  // namespace

void add_sandbox_cli(CLI::App& cli, CliRuntime& runtime) {
  auto* sandbox = cli.add_subcommand("sandbox", "Show or change whether games start in the sandbox, and which have no network there");
  auto state = std::make_shared<std::string>();
  auto offline = std::make_shared<std::vector<std::string>>();
  auto online = std::make_shared<std::vector<std::string>>();
  // Anything but these two words is refused at parsing, so changed_settings() need only compare
  // with "on".
  sandbox->add_option("STATE", *state, "on or off")->check(CLI::IsMember({"on", "off"}));
  sandbox->add_option("--no-network", *offline, "a game (id) to start in the sandbox without network");
  sandbox->add_option("--network", *online, "a game (id) to give its network back");
  sandbox->callback([&runtime, state, offline, online] {
    auto view = runtime.call("settings_get", Json::object());
    // The update's reply takes the place of the first view, so one error check and one print serve
    // both cases.
    if (view.kind == CommandReply::Kind::Value && (!state->empty() || !offline->empty() || !online->empty()))
      view = runtime.call("settings_update",
                          {{"settings", changed_settings(view.value.at("settings"), *state, *offline, *online)}});
    if (view.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(view);
      return;
    }
    print_sandbox(view.value);
  });
}

}  // namespace kivo
