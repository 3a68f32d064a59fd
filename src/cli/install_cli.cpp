// kivoctl install / verify: what the game page's Install, Update and Repair buttons do.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>

#include "app/settings.hpp"
#include "cli/cli_modules.hpp"
#include "cli/progress_bar.hpp"
#include "cli/terminal_text.hpp"

namespace kivo {
namespace {

// Progress bars on a terminal, and Ctrl+C cancelling the game's job (which then reports "cancelled").
class JobConsole {
 public:
  // The handler keeps a copy of the id because it outlives this object. It runs on the signal
  // thread while the main thread is still waiting in call() for the job it cancels.
  JobConsole(CliRuntime& runtime, const std::string& game_id) : runtime_(runtime) {
    runtime.on_interrupt([&runtime, game_id] { runtime.call("patcher_cancel_job", Json{{"gameId", game_id}}); });
    // Without a terminal bar_ stays null and settle() only flushes.
    if (!runtime.stderr_is_terminal()) return;
    bar_ = std::make_shared<ProgressBar>(stderr);
    runtime.events().set_listener([bar = bar_](const std::string& event, const Json& payload) { bar->show(event, payload); });
  }
  ~JobConsole() { settle(); }
  // Runs after each command and once more in the destructor, so a verify that goes on to download
  // finishes the same bar three times. finish() has to allow that, and further events after it.
  void settle() {
    runtime_.events().flush();
    if (bar_) bar_->finish();
  }

 private:
  CliRuntime& runtime_;
  std::shared_ptr<ProgressBar> bar_;
};

// The reply's failure as one line on standard error; true when the command succeeded.
bool succeeded(const CommandReply& reply) {
  if (reply.kind == CommandReply::Kind::Value) return true;
  // The error object's message comes first; a reply without one has only its text.
  const std::string text = reply.error ? reply.error->message() : reply.text;
  std::fprintf(stderr, "kivoctl: %s\n", terminal_text(text).c_str());
  return false;
}

int download(CliRuntime& runtime, JobConsole& console, const std::string& game_id) {
  auto reply = runtime.call("download_game", Json{{"gameId", game_id}, {"downloadUrl", nullptr}});
  // Settled before the reply is looked at, so that neither the error nor the success line lands in
  // the middle of a bar.
  console.settle();
  if (!succeeded(reply)) return 1;
  std::printf("%s\n", fmt::format("{} is installed and up to date", game_id).c_str());
  return 0;
}

// A limit given on the command line holds for this run only; the saved setting is left as it is.
void limit_this_run(CliRuntime& runtime, std::optional<double> limit_mbps) {
  // No limit given leaves the current one in force. Otherwise the settings are copied whole and
  // one field is changed, so the rest keep their values.
  if (!limit_mbps) return;
  auto settings = runtime.app().settings->get();
  settings.download_limit_mbps = limit_mbps;
  runtime.app().settings->set(std::move(settings));
}

int run_install(CliRuntime& runtime, const std::string& game_id, std::optional<double> limit_mbps) {
  // The console comes only after the page is open: until then no interrupt handler is set, and
  // Ctrl+C ends the process at once instead of cancelling a job that does not exist yet.
  if (!runtime.open_game_page()) return 1;
  limit_this_run(runtime, limit_mbps);
  JobConsole console(runtime, game_id);
  return download(runtime, console, game_id);
}

int run_verify(CliRuntime& runtime, const std::string& game_id, bool repair) {
  if (!runtime.open_game_page()) return 1;
  JobConsole console(runtime, game_id);
  auto reply = runtime.call("verify_game_files", Json{{"gameId", game_id}, {"forceRepair", repair}});
  console.settle();
  if (!succeeded(reply)) return 1;
  // Only a JSON true asks for a download; false, null or another value means the files are left as
  // they are.
  if (reply.value != true) {
    std::printf("%s\n", fmt::format("{}: no download needed", game_id).c_str());
    return 0;
  }
  // Goes to standard error, so standard output carries just the final result line. The same
  // console serves the download, keeping its bar and its Ctrl+C handler.
  std::fprintf(stderr, "%s\n", fmt::format("{} needs a download; starting it", game_id).c_str());
  return download(runtime, console, game_id);
}

int run_move(CliRuntime& runtime, const std::string& game_id, const std::string& folder) {
  if (!runtime.open_game_page()) return 1;
  JobConsole console(runtime, game_id);
  auto reply = runtime.call("move_game", Json{{"gameId", game_id}, {"targetDir", folder}});
  console.settle();
  if (!succeeded(reply)) return 1;
  std::printf("%s\n", fmt::format("{} is now in {}", game_id, terminal_text(folder)).c_str());
  return 0;
}

}  // namespace

void add_install_cli(CLI::App& cli, CliRuntime& runtime) {
  auto game_id = std::make_shared<std::string>();
  auto* install = cli.add_subcommand("install", "Install or update a game (the game page's Install/Update button)");
  install->add_option("GAME", *game_id, "the game's catalogue id")->required();
  auto limit = std::make_shared<double>(0);
  auto* limit_option = install->add_option("--limit", *limit, "the speed limit in megabits per second (this run only)")
                           ->check(CLI::Range(1.0, 10000.0));
  install->callback([&runtime, game_id, limit, limit_option] {
    runtime.exit_code = run_install(runtime, *game_id, limit_option->count() ? std::optional(*limit) : std::nullopt);
  });

  auto verify_id = std::make_shared<std::string>();
  auto repair = std::make_shared<bool>(false);
  auto* verify = cli.add_subcommand("verify", "Check a game's files; download what is needed");
  verify->add_option("GAME", *verify_id, "the game's catalogue id")->required();
  verify->add_flag("--repair", *repair, "the Repair button: a game that is not installed gets installed");
  verify->callback([&runtime, verify_id, repair] { runtime.exit_code = run_verify(runtime, *verify_id, *repair); });

  auto move_id = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto* move = cli.add_subcommand("move", "Move an installed game to another folder (it must not exist, or be empty)");
  move->add_option("GAME", *move_id, "the game's catalogue id")->required();
  move->add_option("DIR", *folder, "the game's new folder, an absolute path")->required();
  move->callback([&runtime, move_id, folder] { runtime.exit_code = run_move(runtime, *move_id, *folder); });
}

}  // namespace kivo
