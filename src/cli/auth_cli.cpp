/*
 * Adds the login, logout and whoami subcommands to the command line. Their callbacks run while the
 * arguments are parsed, send a named command with JSON arguments through the runtime, and leave
 * the process status in runtime.exit_code. Prompts go to standard error, which keeps them out of
 * redirected output.
 */
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"

namespace kivo {
namespace {

// One line of standard input without its line ending; nothing at end of input.
std::optional<std::string> read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  // getline removes only the "\n", so input with Windows line endings would otherwise leave "\r"
  // at the end of a password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> prompt(const char* label) {
  std::fprintf(stderr, "%s", label);
  std::fflush(stderr);
  return read_line();
}

// Reads the password with echo off when standard input is a terminal. Ctrl+C while typing restores the
// terminal before the process ends.
std::optional<std::string> prompt_password(CliRuntime& runtime) {
  termios saved{};
  // Failure means standard input is no terminal, so there is no echo to turn off.
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return prompt("Password: ");
  termios quiet = saved;
  // Only echo is cleared; line editing and Ctrl+C keep working.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Installed before echo goes off, so there is no moment when an interrupt would leave the
  // terminal silent.
  runtime.on_interrupt([saved] {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
    // 130 is the shell's convention for an end by Ctrl+C: 128 plus signal number 2.
    std::_Exit(130);
  });
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  auto password = prompt("Password: ");
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // Removed only after the terminal is restored.
  runtime.on_interrupt({});
  // The Enter key was not echoed either, so the line is ended here.
  std::fputc('\n', stderr);
  return password;
}

struct LoginOptions {
  std::string login;
  bool password_stdin = false;
  bool remember = true;
};

// Status 2 means input ended before a login or password was read; an empty line still counts as
// input.
int run_login(CliRuntime& runtime, LoginOptions options) {
  if (options.login.empty()) {
    auto typed = prompt("Login: ");
    if (!typed) return 2;
    options.login = *typed;
  }
  // With --password-stdin and no LOGIN, the first input line is the login and the second the
  // password.
  auto password = options.password_stdin ? read_line() : prompt_password(runtime);
  if (!password) {
    std::fprintf(stderr, "kivoctl: no password given\n");
    return 2;
  }
  Json args = Json::object();
  args["login"] = options.login;
  args["password"] = *password;
  args["remember"] = options.remember;
  return runtime.print_reply(runtime.call("auth_login", args));
}

}  // namespace

void add_auth_cli(CLI::App& cli, CliRuntime& runtime) {
  // Shared with the callback, because parsing happens after this function has returned.
  auto options = std::make_shared<LoginOptions>();
  auto* login = cli.add_subcommand("login", "Sign in to the game service and print the account (JSON)");
  login->add_option("LOGIN", options->login, "user name or e-mail address (asked for when missing)");
  login->add_flag("--password-stdin", options->password_stdin, "read the password as one line from standard input");
  login->add_flag("--remember,!--no-remember", options->remember, "stay signed in for the next start (default on)");
  login->callback([&runtime, options] { runtime.exit_code = run_login(runtime, *options); });

  auto* logout = cli.add_subcommand("logout", "Sign out and forget the remembered session");
  logout->callback([&runtime] {
    auto reply = runtime.call("auth_logout", Json::object());
    if (reply.kind != CommandReply::Kind::Value) {
      runtime.exit_code = runtime.print_reply(reply);
      return;
    }
    std::printf("signed out\n");
  });

  auto* whoami = cli.add_subcommand("whoami", "Print the signed-in account (JSON), or \"not signed in\" with status 1");
  whoami->callback([&runtime] {
    auto reply = runtime.call("auth_restore", Json::object());
    // A null value means nobody is signed in; failures go to print_reply below instead.
    if (reply.kind == CommandReply::Kind::Value && reply.value.is_null()) {
      std::printf("not signed in\n");
      runtime.exit_code = 1;
      return;
    }
    runtime.exit_code = runtime.print_reply(reply);
  });
}

}  // namespace kivo
