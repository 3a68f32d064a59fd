// kivoctl catalogue / games: the catalogue and the local state of each game, readable or as JSON.
#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/terminal_text.hpp"

namespace kivo {
namespace {

// Any value that is not a string, null included, gives the fallback; an empty string is still a
// string and stays empty. Both ways out go through terminal_text.
std::string text_or(const Json& value, std::string_view fallback) {
  return terminal_text(value.is_string() ? value.get<std::string>() : std::string(fallback));
}

// Only a non-negative integer counts as a size, so null, a negative number, a fraction or a string
// reads as "unknown size". The units are powers of 1024: 1610612736 bytes give "1.50 GB" and
// 5242880 give "5.00 MB".
std::string size_text(const Json& bytes) {
  if (!bytes.is_number_unsigned()) return "unknown size";
  const double b = static_cast<double>(bytes.get<uint64_t>());
  if (b >= 1073741824.0) return fmt::format("{:.2f} GB", b / 1073741824.0);
  return fmt::format("{:.2f} MB", b / 1048576.0);
}

// The const operator[] does not insert, so the keys read here must exist, with null standing for
// an absent value.
void print_catalogue(const Json& manifest) {
  for (const auto& game : manifest["games"]) {
    std::printf("%s\n", fmt::format("{}  {}  v{}", text_or(game["id"], ""), text_or(game["name"], ""),
                                    text_or(game["version"], "")).c_str());
    std::string status = text_or(game["server_status"], "online");
    if (game["maintenance_message"].is_string()) status += " (" + text_or(game["maintenance_message"], "") + ")";
    std::printf("  servers: %s\n", status.c_str());
    std::printf("  package: %s\n", size_text(game["archive_size"]).c_str());
    // Null and an empty address both mean no patch. The is_string() test has to come first because
    // get<std::string>() throws on other types.
    const bool patch = game["patch_url"].is_string() && !game["patch_url"].get<std::string>().empty();
    std::printf("  patch:   %s\n", patch ? ("yes, " + size_text(game["patch_size"])).c_str() : "no");
    for (const auto& news : game["news"]) std::printf("  news:    %s\n", text_or(news["title"], "").c_str());
  }
}

// The order decides: busy hides the other states, and needs_update counts only for an installed
// game. Comparing with true makes null read as false. The view returned points at literals, so it
// outlives the entry.
std::string_view game_state(const Json& entry) {
  if (entry["is_busy"] == true) return "busy";
  if (entry["is_installed"] != true) return "not installed";
  return entry["needs_update"] == true ? "update available" : "installed";
}

// "3 h 12 min", "12 min", "40 s"; "-" for a game never played.
std::string played_text(const Json& play_time) {
  const auto seconds = play_time.value("totalSeconds", uint64_t{0});
  // A game started but closed within a second has a start time and shows "0 s", not "-".
  if (seconds == 0 && play_time.value("lastStartedAt", Json()).is_null()) return "-";
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min", seconds / 60);
  // Whole minutes, rounded down: 11520 s is 3 h with 720 s left, which is 12 min.
  return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

void print_games(CliRuntime& runtime, const Json& entries) {
  std::printf("%s\n", fmt::format("{:<16} {:<20} {:<12} {:<12} {:<17} {}", "ID", "NAME", "CATALOGUE", "INSTALLED", "STATE",
                                  "PLAYED").c_str());
  for (const auto& entry : entries) {
    const auto& game = entry["manifest"];
    const auto id = game["id"].is_string() ? game["id"].get<std::string>() : std::string();
    // One extra command per row; when it fails, only that row's PLAYED cell becomes "-" and the
    // table goes on.
    const auto played = runtime.call("get_play_time", {{"gameId", id}});
    std::printf("%s\n", fmt::format("{:<16} {:<20} {:<12} {:<12} {:<17} {}", terminal_text(id), text_or(game["name"], ""),
                                    text_or(game["version"], ""), text_or(entry["installed_version"], "-"),
                                    game_state(entry),
                                    played.kind == CommandReply::Kind::Value ? played_text(played.value) : "-").c_str());
  }
}

// Runs `command`; a failure or --json prints the reply as `call` does, otherwise `print` renders it.
void add_view(CLI::App& cli, CliRuntime& runtime, const char* name, const char* help, const char* command,
              std::function<void(const Json&)> print) {
  auto* sub = cli.add_subcommand(name, help);
  // The callback runs during parsing, after this function has returned, so the flag lives on the
  // heap and the callback shares it. `command` is kept as a bare pointer and must outlive the
  // parse, as a literal does.
  auto as_json = std::make_shared<bool>(false);
  sub->add_flag("--json", *as_json, "print the command's JSON reply");
  sub->callback([&runtime, as_json, command, print] {
    auto reply = runtime.call(command, Json::object());
    if (*as_json || reply.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(reply);
      return;
    }
    print(reply.value);
    runtime.exit_code = 0;
  });
}

}  // namespace

void add_catalogue_cli(CLI::App& cli, CliRuntime& runtime) {
  add_view(cli, runtime, "catalogue", "Show the game catalogue (servers, packages, news)", "patcher_get_manifest",
           print_catalogue);
  // print_games needs the runtime for its play time calls, hence the lambda around it.
  add_view(cli, runtime, "games", "List the games with their installed version, state and play time",
           "patcher_get_games", [&runtime](const Json& entries) { print_games(runtime, entries); });
}

}  // namespace kivo
