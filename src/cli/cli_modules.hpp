#pragma once
#include <CLI/CLI.hpp>

#include "cli/cli_runtime.hpp"

namespace kivo {

// Each area adds its subcommands; the callbacks set runtime.exit_code.
void add_core_cli(CLI::App& cli, CliRuntime& runtime);
void add_catalogue_cli(CLI::App& cli, CliRuntime& runtime);
void add_runtime_cli(CLI::App& cli, CliRuntime& runtime);
void add_sandbox_cli(CLI::App& cli, CliRuntime& runtime);
void add_auth_cli(CLI::App& cli, CliRuntime& runtime);
void add_presence_cli(CLI::App& cli, CliRuntime& runtime);
void add_download_cli(CLI::App& cli, CliRuntime& runtime);
void add_install_cli(CLI::App& cli, CliRuntime& runtime);
void add_serve_page_cli(CLI::App& cli, CliRuntime& runtime);
void add_self_update_cli(CLI::App& cli, CliRuntime& runtime);

}  // namespace kivo
