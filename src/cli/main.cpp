#include <pthread.h>

#include <csignal>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"

int main(int argc, char** argv) {
  // Ctrl+C and SIGTERM are taken by the runtime's signal thread; block them before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // --events decides how the event channel is built, which happens before the subcommands parse.
  bool print_events = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--events") print_events = true;
  kivo::CliRuntime runtime(print_events);

  CLI::App cli{"kivoctl: Kivo Client from a terminal"};
  cli.set_version_flag("--version", "0.1.7");
  cli.require_subcommand(1);
  bool events_flag = false;  // read above; declared so that --events parses
  cli.add_flag("--events", events_flag, "print every event as one JSON line on standard error");
  kivo::add_core_cli(cli, runtime);
  kivo::add_catalogue_cli(cli, runtime);
  kivo::add_runtime_cli(cli, runtime);
  kivo::add_sandbox_cli(cli, runtime);
  kivo::add_auth_cli(cli, runtime);
  kivo::add_presence_cli(cli, runtime);
  kivo::add_download_cli(cli, runtime);
  kivo::add_install_cli(cli, runtime);
  kivo::add_serve_page_cli(cli, runtime);
  kivo::add_self_update_cli(cli, runtime);
  CLI11_PARSE(cli, argc, argv);
  return runtime.exit_code;
}
