#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "cli/cli_event_sink.hpp"
#include "commands/dispatcher.hpp"

namespace kivo {

// What every kivoctl subcommand shares: the core (started on first use), the dispatcher, the event
// channel, Ctrl+C and the exit status.
class CliRuntime {
 public:
  explicit CliRuntime(bool print_events);
  ~CliRuntime();

  AppContext& app();  // starts the core on first use; exits the process with status 1 when it cannot
  Dispatcher& dispatcher();
  CliEventSink& events() { return *events_; }

  // `kivoctl call` contract: value → stdout, exit 0; LauncherError → its JSON on stdout, exit 1;
  // dispatcher's plain text → stderr, exit 2.
  int print_reply(const CommandReply& reply);
  CommandReply call(const std::string& command, const Json& args);
  // What the page has done before a game page opens: the remembered session restored (so the token
  // reaches the hosts allowed to have it) and the game list loaded (so names, executables and Discord ids
  // come from the catalogue). False, with the reason on standard error, when the list cannot be loaded.
  bool open_game_page();

  // Runs `handler` (on a helper thread) when Ctrl+C arrives; the last one set wins.
  void on_interrupt(std::function<void()> handler);
  bool stderr_is_terminal() const;

  int exit_code = 0;

 private:
  void watch_signals();

  std::shared_ptr<CliEventSink> events_;
  std::unique_ptr<AppContext> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex interrupt_mutex_;
  std::function<void()> interrupt_handler_;
};

}  // namespace kivo
