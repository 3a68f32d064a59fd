/*
 * Registers the kivoctl subcommands that start, tend and list games: launch, renderer,
 * clear-cache, diagnose, ps and prefix. The work is done by commands sent through runtime.call;
 * the code here builds their JSON arguments, prints the reply and sets runtime.exit_code when a
 * call fails. launch also listens to events: the event thread feeds a GameEndWatch while the
 * command's own thread blocks on it until the game ends or the user interrupts. Option values live
 * in shared strings and flags, because parsing writes to them and the callbacks read them after
 * the add_ functions have returned.
 */
#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <CLI/CLI.hpp>

#include "app/settings.hpp"
#include "cli/cli_modules.hpp"
#include "cli/terminal_text.hpp"
#include "process/process_supervisor.hpp"

namespace kivo {
namespace {

// One line per "game-process-state" event of the game; remembers how the game ended.
class GameEndWatch {
 public:
  // Takes the id to watch; events of other games are dropped by comparing with it.
  explicit GameEndWatch(std::string game_id) : game_id_(std::move(game_id)) {}

  // Runs on the event thread. The event wraps its data: "type" sits beside a "payload" object that
  // holds the game id and the details.
  void on_event(const std::string& name, const Json& event) {
    if (name != event_names::game_process_state || !event.is_object()) return;
    const auto& payload = event.value("payload", Json::object());
    if (payload.value("game_id", "") != game_id_) return;
    const auto type = event.value("type", "");
    print_state(type, payload);
    // A crash alone does not end the wait; it is only remembered until the closing event. So
    // "game_crashed" followed by "game_exited" gives status 1, while "game_exited" alone gives 0,
    // whatever exit code the payload carries.
    if (type == "game_crashed") crashed_ = true;
    if (type == "game_exited" || type == "game_error") {
      // The lock covers ended_ only, which the waiting thread reads too. Printing is done before
      // it, so a slow terminal does not hold up stop_watching().
      std::lock_guard lock(mutex_);
      ended_ = type == "game_exited" && !crashed_ ? 0 : 1;
      changed_.notify_all();
    }
  }

  // Releases the waiter without an end of the game. 130 is the status shells show for a command
  // ended by Ctrl-C, and the launch callback tells by it that the game still runs. An end already
  // recorded is kept.
  void stop_watching() {
    std::lock_guard lock(mutex_);
    if (!ended_) ended_ = 130;
    changed_.notify_all();
  }

  // Blocks until the game has ended (or the watch was stopped); the exit status for kivoctl.
  int wait_for_end() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an end that came before the wait began: a game that exits at once
    // has set ended_ already, and the wait returns without needing a notification.
    changed_.wait(lock, [this] { return ended_.has_value(); });
    return *ended_;
  }

 private:
  static std::string exit_code_text(const Json& payload) {
    // An absent or null code takes the same path, as neither is a number.
    const auto& code = payload.value("exit_code", Json());
    return code.is_number() ? fmt::format("exit code {}", code.get<int32_t>()) : std::string("no exit code");
  }

  // Prints nothing for a type it does not know. Text from the payload goes through terminal_text,
  // so control characters in a log or error message cannot act on the terminal; only the log tail
  // keeps its line feeds.
  static void print_state(const std::string& type, const Json& payload) {
    const auto secs = payload.value("runtime_secs", uint64_t{0});
    if (type == "game_starting")
      fmt::print("starting {}\n", terminal_text(payload.value("game_id", "")));
    else if (type == "game_running")
      fmt::print("running (pid {})\n", payload.value("pid", 0u));
    else if (type == "game_crashed")
      fmt::print("crashed after {}s ({}): {}\n--- log tail ---\n{}\n----------------\n", secs,
                 exit_code_text(payload), terminal_text(payload.value("summary", "")),
                 terminal_text(payload.value("log_tail", ""), true));
    else if (type == "game_exited")
      fmt::print("exited after {}s ({})\n", secs, exit_code_text(payload));
    else if (type == "game_error")
      fmt::print("error: {}\n", terminal_text(payload.value("error", "")));
    // Standard output is buffered in blocks when it is a pipe or a file; without the flush a
    // reader there would see the states late.
    std::fflush(stdout);
  }

  std::string game_id_;
  // Kept apart from ended_ so that a crash can colour the later "game_exited".
  bool crashed_ = false;  // only touched on the event writer thread
  std::mutex mutex_;
  std::condition_variable changed_;
  // Empty while the game is being watched; afterwards the exit status for kivoctl. Guarded by
  // mutex_.
  std::optional<int> ended_;
};

// The order in the callback matters: listen, open the game page, launch, then wait. A failure at
// any step sets the exit code and returns before the wait, which would otherwise have no end to
// wait for.
void add_launch(CLI::App& cli, CliRuntime& runtime) {
  auto* launch = cli.add_subcommand("launch", "Start an installed game and watch it until it ends");
  auto game = std::make_shared<std::string>();
  auto server = std::make_shared<std::string>();
  launch->add_option("GAME", *game, "game id, e.g. brakka")->required();
  auto* server_opt = launch->add_option("--server", *server, "game server address handed to the game");
  auto unsandboxed = std::make_shared<bool>(false);
  launch->add_flag("--allow-unsandboxed", *unsandboxed,
                   "where the sandbox is asked for but cannot start here, start the game without it");
  launch->callback([&runtime, game, server, server_opt, unsandboxed] {
    auto watch = std::make_shared<GameEndWatch>(*game);
    // Set before the launch so that the first states are not missed. The listener shares ownership
    // of the watch, since events may still arrive after this callback has returned.
    runtime.events().set_listener([watch](const std::string& name, const Json& payload) { watch->on_event(name, payload); });
    if (!runtime.open_game_page()) {
      runtime.exit_code = 1;
      return;
    }
    Json args = {{"gameId", *game}};
    // Goes by whether the option was given, not by its text; without --server the key is left out
    // altogether.
    if (server_opt->count() > 0) args["serverAddress"] = *server;
    if (*unsandboxed) args["allowUnsandboxed"] = true;
    auto reply = runtime.call("launch_game", args);
    if (reply.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(reply);
      // The hint hangs on the opening words of the command's error message: if that wording
      // changes, the hint silently disappears.
      if (reply.value.is_object() && reply.value.value("message", "").starts_with("The sandbox cannot start"))
        fmt::print(stderr, "kivoctl: --allow-unsandboxed starts the game without the sandbox\n");
      return;
    }
    // With this setting the callback returns at once and leaves the exit code as it was, so a
    // later crash does not show in it.
    if (runtime.app().settings->get().launch_behavior == LaunchBehavior::ExitOnLaunch) {
      fmt::print("started; the launch behaviour is exit_on_launch, so its end is not watched\n");
      return;
    }
    // Set only once there is a game to stop watching. The handler merely wakes the wait below; it
    // does not touch the game.
    runtime.on_interrupt([watch] { watch->stop_watching(); });
    runtime.exit_code = watch->wait_for_end();
    if (runtime.exit_code == 130) {
      runtime.app().supervisor->note_quit();  // its play time counts at least up to now
      fmt::print(stderr, "kivoctl: stopped watching; the game keeps running\n");
    }
  });
}

// Runs a command and prints `describe(value)`, or the error reply.
void call_and_describe(CliRuntime& runtime, const std::string& command, const Json& args,
                       const std::function<void(const Json&)>& describe) {
  // Blocks for the reply, and `describe` runs before this function returns. That is why callers
  // may pass lambdas that capture their locals by reference.
  auto reply = runtime.call(command, args);
  if (reply.kind != CommandReply::Kind::Value) {
    runtime.exit_code = runtime.print_reply(reply);
    return;
  }
  describe(reply.value);
}

// The same for a command of the game page, which the page runs only once its game list is there.
void call_on_game_page(CliRuntime& runtime, const std::string& command, const Json& args,
                       const std::function<void(const Json&)>& describe) {
  // No command is sent when the page does not open; the exit status is 1.
  if (!runtime.open_game_page()) {
    runtime.exit_code = 1;
    return;
  }
  call_and_describe(runtime, command, args, describe);
}

// renderer, clear-cache and diagnose bind their GAME option to the same string, and each callback
// shares ownership of it.
void add_maintenance(CLI::App& cli, CliRuntime& runtime) {
  auto game = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>();
  auto* renderer = cli.add_subcommand("renderer", "Switch a game's Direct3D 9 renderer (d3d9, dxvk or auto)");
  renderer->add_option("GAME", *game, "game id")->required();
  renderer->add_option("MODE", *mode, "d3d9 (native, dx9), dxvk (vulkan) or auto")->required();
  renderer->callback([&runtime, game, mode] {
    // The reply's value is the renderer as a plain string, printed instead of the MODE typed.
    call_on_game_page(runtime, "set_game_renderer", {{"gameId", *game}, {"renderer", *mode}},
                      [&](const Json& v) { fmt::print("renderer of {}: {}\n", *game, terminal_text(v.get<std::string>())); });
  });

  auto* clear = cli.add_subcommand("clear-cache", "Delete a game's shader caches, logs and crash dumps");
  clear->add_option("GAME", *game, "game id")->required();
  clear->callback([&runtime, game] {
    call_on_game_page(runtime, "clear_game_cache", {{"gameId", *game}},
                      [](const Json& v) { fmt::print("{}\n", terminal_text(v.at("message").get<std::string>())); });
  });

  auto* diagnose = cli.add_subcommand("diagnose", "Report a game's graphics environment and recent crash logs");
  auto bundle = std::make_shared<std::string>();
  diagnose->add_option("GAME", *game, "game id")->required();
  auto* bundle_opt = diagnose->add_option("--bundle", *bundle,
                                          "also write a support file there (versions, report, settings, logs; no "
                                          "token, no home path; nothing is sent)");
  diagnose->callback([&runtime, game, bundle, bundle_opt] {
    call_on_game_page(runtime, "diagnose_game_environment", {{"gameId", *game}}, [](const Json& v) {
      // The crash log is held back from the table, as its many lines would break the columns, and
      // is printed last. Values that are not strings are shown as JSON.
      for (const auto& [key, value] : v.items())
        if (key != "recentCrashLog")
          fmt::print("{:<20} {}\n", key, terminal_text(value.is_string() ? value.get<std::string>() : json_text(value)));
      fmt::print("recentCrashLog:\n{}\n", terminal_text(v.at("recentCrashLog").get<std::string>(), true));
    });
    // The support file is written only after a report that succeeded, and only when --bundle was
    // given.
    if (runtime.exit_code != 0 || bundle_opt->count() == 0) return;
    std::error_code ec;
    // A relative name counts from the folder kivoctl runs in: from /home/u/games, "../out/a.zip"
    // becomes /home/u/out/a.zip.
    const auto file = std::filesystem::absolute(*bundle, ec).lexically_normal().string();
    call_and_describe(runtime, "save_support_file", {{"gameId", *game}, {"path", file}}, [](const Json& v) {
      fmt::print("support file: {} ({} bytes)\n", terminal_text(v.at("path").get<std::string>()), v.at("bytes").get<uint64_t>());
    });
  });

  auto* ps = cli.add_subcommand("ps", "List the games this launcher started that still run");
  ps->callback([&runtime] {
    // Each entry is an array of game id and number, printed as one line with a tab between, which
    // scripts can split.
    call_and_describe(runtime, "get_running_games", Json::object(), [](const Json& v) {
      for (const auto& pair : v)
        fmt::print("{}\t{}\n", terminal_text(pair.at(0).get<std::string>()), pair.at(1).get<uint32_t>());
    });
  });
}

// Shows a game's Wine prefix, or gives the game one of its own (DIR) or the default one back (--default).
// The other settings are sent back as they are.
void add_prefix(CLI::App& cli, CliRuntime& runtime) {
  // DIR and --default exclude each other at parsing, so the callback never has to choose between
  // them.
  auto* prefix = cli.add_subcommand("prefix", "Show or set the Wine prefix a game runs in");
  auto game = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  prefix->add_option("GAME", *game, "game id")->required();
  auto* folder_opt = prefix->add_option("DIR", *folder, "an absolute folder: the game's own prefix from now on");
  auto to_default = std::make_shared<bool>(false);
  folder_opt->excludes(prefix->add_flag("--default", *to_default, "run the game in the default prefix again"));
  prefix->callback([&runtime, game, folder, folder_opt, to_default] {
    call_and_describe(runtime, "settings_get", Json::object(), [&](const Json& view) {
      // Serves both replies: settings_get's view and what settings_update returns, so both need
      // "settings" and "defaultWinePrefix". A game with no entry in winePrefixes runs in the
      // default prefix.
      auto print = [&](const Json& shown) {
        const auto& own = shown.at("settings").at("winePrefixes");
        if (own.contains(*game))
          fmt::print("{}: {} (its own)\n", terminal_text(*game), terminal_text(own.at(*game).get<std::string>()));
        else if (shown.at("defaultWinePrefix").is_string())
          fmt::print("{}: {} (the default)\n", terminal_text(*game), terminal_text(shown.at("defaultWinePrefix").get<std::string>()));
        else
          fmt::print("{}: no Wine prefix (set WINEPREFIX or HOME)\n", terminal_text(*game));
      };
      if (folder_opt->count() == 0 && !*to_default) return print(view);
      // A copy, as the view is const. Erasing the game's entry is what gives it the default back;
      // erasing one that is not there changes nothing.
      Json settings = view.at("settings");
      if (*to_default) settings["winePrefixes"].erase(*game);
      else settings["winePrefixes"][*game] = *folder;
      call_and_describe(runtime, "settings_update", {{"settings", settings}}, print);
    });
  });
}

}  // namespace

// Call it before the command line is parsed. `runtime` is captured by reference and must outlive
// `cli`'s callbacks.
void add_runtime_cli(CLI::App& cli, CliRuntime& runtime) {
  add_launch(cli, runtime);
  add_maintenance(cli, runtime);
  add_prefix(cli, runtime);
}

}  // namespace kivo
