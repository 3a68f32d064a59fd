// kivo-devservice: serve the substitute game service, change its accounts, or publish the demo game's
// next version, all on one data folder.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "devservice/offline.hpp"

namespace {

using kivo::devservice::AccountSpec;
using kivo::devservice::DevService;
using kivo::devservice::Options;

// XDG_DATA_HOME wins, then HOME; a variable that is set but empty counts as unset. With neither,
// the folder is relative to the current directory.
std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "kivo-devservice";
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local/share/kivo-devservice";
  return "kivo-devservice-data";
}

int report(const kivo::LauncherError& error) {
  std::cerr << "kivo-devservice: " << error.message() << "\n";
  return 1;
}

// Runs the service until SIGINT or SIGTERM arrives, then stops it in order. A failed start is
// reported and gives exit status 1.
int serve(Options options) {
  // Blocked before any thread starts, so every thread inherits the mask and sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  DevService service;
  if (auto started = service.start(options); !started) return report(started.error());
  std::cerr << fmt::format("kivo-devservice: data folder {}\n", service.data_dir().string());
  std::cerr << fmt::format("kivo-devservice: deployment file {} (use KIVO_DEPLOY_CONFIG={})\n",
                           service.deploy_file().string(), service.deploy_file().string());
  if (options.demo_account)
    std::cerr << fmt::format("kivo-devservice: the password of account \"demo\" is in {}\n",
                             (service.data_dir() / "demo-password.txt").string());
  // Printed once start has succeeded, and flushed by endl, so a process reading standard output
  // through a pipe sees the address at once. The other messages go to standard error.
  std::cout << "kivo-devservice listening on " << service.origin() << std::endl;
  int received = 0;
  // The main thread sleeps here. The signals are blocked, so they stay pending until sigwait takes
  // one, and stop runs as ordinary code, not inside a signal handler.
  sigwait(&signals, &received);
  service.stop();
  std::cerr << "kivo-devservice: stopped\n";
  return 0;
}

// Reads one line and drops its ending, so "abc\r\n" and "abc\n" both give "abc"; other spaces are
// kept. Input that ends at once gives an empty string, which main refuses.
std::string read_password_from_stdin() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

// Declares the command line, parses it, then runs the chosen subcommand, or the server when none
// was given. The offline commands use the same Options as the server, so --data selects the folder
// for them too.
int main(int argc, char** argv) {
  CLI::App app{"kivo-devservice: a substitute game service on loopback for Kivo Client"};
  Options options;
  options.data_dir = default_data_dir();
  // Held apart from options because their form differs: the flag is the inverse of https, and the
  // hours become a chrono duration after parsing.
  bool plain_http = false;
  long token_hours = 24;
  app.add_option("--data", options.data_dir, "data folder (default $XDG_DATA_HOME/kivo-devservice)");
  app.add_option("--host", options.host, "loopback address to listen on: 127.0.0.1, ::1 or localhost");
  // Set before the option is added, since capture_default_str records the current value for the
  // help text.
  options.port = 47861;
  app.add_option("--port", options.port, "port (0 picks a free one)")->capture_default_str();
  app.add_flag("--http", plain_http, "serve plain HTTP instead of HTTPS");
  app.add_flag("--reset", options.reset, "start from an empty data folder (the certificate authority is kept)");
  // PositiveNumber refuses zero and negative values, so tokens cannot be issued already expired.
  app.add_option("--token-hours", token_hours, "lifetime of session tokens in hours")->capture_default_str()->check(CLI::PositiveNumber);

  auto* account = app.add_subcommand("account", "manage accounts");
  auto* account_set = account->add_subcommand("set", "create or change an account");
  AccountSpec spec;
  bool password_stdin = false;
  account_set->add_option("user", spec.username, "user name")->required();
  account_set->add_option("--email", spec.email, "e-mail address");
  account_set->add_option("--tester", spec.tester, "Tester state (a new account: approved)")
      ->check(CLI::IsMember({"approved", "pending", "declined", "revoked", "none"}));
  // One flag with two spellings: --admin stores true and --no-admin stores false.
  account_set->add_flag("--admin,!--no-admin", spec.admin, "administrator, or not");
  account_set->add_option("--role", spec.role, "role text (admin, staff, tester, ...)");
  account_set->add_option("--survivor-id", spec.survivor_id, "game survivor id");
  account_set->add_flag("--password-stdin", password_stdin, "read the password from the first line of standard input");
  // A bare "account" is a usage error; the top level has no such rule, which is what lets a call
  // without a subcommand start the server.
  account->require_subcommand(1);

  auto* publish = app.add_subcommand("publish", "publish the demo game's next version (package, patch, catalogue)");

  auto* publish_launcher = app.add_subcommand("publish-launcher", "sign and publish a launcher release archive (.tar.gz)");
  kivo::devservice::LauncherReleaseSpec launcher;
  publish_launcher->add_option("--version", launcher.version, "the release's semantic version")->required();
  publish_launcher->add_option("ARCHIVE", launcher.archive, "kivo-client-VERSION-linux-x86_64.tar.gz")->required()->check(CLI::ExistingFile);
  publish_launcher->add_option("--notes", launcher.notes, "release notes");

  // The macro returns from main on a usage error or after printing help, so the lines below run
  // only with parsed and checked options.
  CLI11_PARSE(app, argc, argv);
  options.https = !plain_http;
  options.token_lifetime = std::chrono::hours(token_hours);

  if (account_set->parsed()) {
    if (password_stdin) spec.password = read_password_from_stdin();
    // Asking for a password from standard input and getting none is an error, caught before the
    // account is touched.
    if (password_stdin && spec.password.empty()) return report(kivo::LauncherError::validation("the password is empty"));
    auto profile = kivo::devservice::set_account_offline(options, spec);
    if (!profile) return report(profile.error());
    // The result goes to standard output as JSON indented by two spaces, while errors go to
    // standard error through report.
    std::cout << profile->dump(2) << "\n";
    return 0;
  }
  if (publish->parsed()) {
    auto release = kivo::devservice::publish_offline(options);
    if (!release) return report(release.error());
    std::cout << fmt::format("published Brakka {} ({} bytes, sha256 {})\n", release->version, release->package_size,
                             release->package_sha256);
    return 0;
  }
  // CLI11 has already checked that the archive exists, but publishing can still fail and then
  // gives exit status 1.
  if (publish_launcher->parsed()) {
    auto release = kivo::devservice::publish_launcher_offline(options, launcher);
    if (!release) return report(release.error());
    std::cout << fmt::format("published Kivo Client {} at {}\n", release->version, release->archive_url);
    return 0;
  }
  return serve(options);
}
