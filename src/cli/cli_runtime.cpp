#include "cli/cli_runtime.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "startup/core_startup.hpp"
#include "cli/terminal_text.hpp"

namespace kivo {

CliRuntime::CliRuntime(bool print_events) : events_(std::make_shared<CliEventSink>(print_events)) {
  std::thread([this] { watch_signals(); }).detach();
}

// After the flush, members go in reverse order: the dispatcher before the app it was built on, and
// the event channel last.
CliRuntime::~CliRuntime() { events_->flush(); }

void CliRuntime::watch_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(interrupt_mutex_);
      // Copied so that the handler runs without the lock and on_interrupt() is not held up by a
      // slow one.
      handler = interrupt_handler_;
    }
    // With no handler the process ends at once, without destructors, with the shell's usual
    // status: 130 for SIGINT (128 + 2).
    if (!handler) std::_Exit(128 + sig);
    handler();
  }
}

void CliRuntime::on_interrupt(std::function<void()> handler) {
  std::lock_guard lock(interrupt_mutex_);
  interrupt_handler_ = std::move(handler);
}

bool CliRuntime::stderr_is_terminal() const { return ::isatty(STDERR_FILENO) == 1; }

AppContext& CliRuntime::app() {
  if (!app_) {
    CoreOptions options;
    options.events = events_;
    options.publish_idle_presence = false;
    auto started = start_core(std::move(options));
    if (!started) {
      std::fprintf(stderr, "kivoctl: %s\n", started.error().message().c_str());
      std::exit(1);
    }
    app_ = std::move(*started);
  }
  return *app_;
}

Dispatcher& CliRuntime::dispatcher() {
  if (!dispatcher_) {
    dispatcher_ = std::make_unique<Dispatcher>(app());
    register_all_commands(*dispatcher_);
  }
  return *dispatcher_;
}

CommandReply CliRuntime::call(const std::string& command, const Json& args) {
  auto reply = dispatcher().call_and_wait(command, args);
  // Events emitted during the command are printed and shown before the caller prints its result.
  // For this reason call() must not be used inside an event listener.
  events_->flush();
  return reply;
}

bool CliRuntime::open_game_page() {
  (void)call("auth_restore", Json::object());  // signed out, as the page takes a failed restore
  auto games = call("patcher_get_games", Json::object());
  if (games.kind == CommandReply::Kind::Value) return true;
  // A reply without an error object carries its reason in text.
  const std::string reason = games.error ? games.error->message() : games.text;
  std::fprintf(stderr, "kivoctl: the game list could not be loaded: %s\n", terminal_text(reason).c_str());
  return false;
}

int CliRuntime::print_reply(const CommandReply& reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Value:
      std::printf("%s\n", terminal_json(reply.value).c_str());
      return 0;
    case CommandReply::Kind::Error:
      std::printf("%s\n", terminal_json(reply.value).c_str());
      return 1;
    case CommandReply::Kind::Rejected:
      std::fprintf(stderr, "%s\n", reply.text.c_str());
      return 2;
  }
  return 2;
}

}  // namespace kivo
