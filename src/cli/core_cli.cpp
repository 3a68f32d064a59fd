/*
 * Gives direct access to the dispatcher: `call` sends one named command with JSON arguments, and
 * `commands` lists the names with their run mode. Status 2 for bad JSON matches the one
 * print_reply() gives a rejected command.
 */
#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"

namespace kivo {

void add_core_cli(CLI::App& cli, CliRuntime& runtime) {
  auto* call = cli.add_subcommand("call", "Run one command through the dispatcher and print its JSON reply");
  auto command = std::make_shared<std::string>();
  auto args = std::make_shared<std::string>("{}");
  call->add_option("COMMAND", *command, "command name, e.g. settings_get")->required();
  call->add_option("JSON-ARGS", *args, "the command's arguments as a JSON object")->default_str("{}");
  call->callback([&runtime, command, args] {
    // With exceptions off, a syntax error comes back as a discarded value. Only the syntax is
    // checked here: an array such as [1] is passed on to the dispatcher.
    auto parsed = Json::parse(*args, nullptr, false);
    if (parsed.is_discarded()) {
      std::fprintf(stderr, "kivoctl: JSON-ARGS is not valid JSON\n");
      runtime.exit_code = 2;
      return;
    }
    runtime.exit_code = runtime.print_reply(runtime.call(*command, parsed));
  });

  auto* commands = cli.add_subcommand("commands", "List the commands that `call` accepts");
  commands->callback([&runtime] {
    for (const auto* spec : runtime.dispatcher().commands())
      std::printf("%s\t%s\n", spec->name.c_str(), spec->mode == RunMode::Sync ? "sync" : "async");
  });
}

}  // namespace kivo
