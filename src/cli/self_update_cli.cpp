/*
 * Adds the self-update command, which asks for an offer, reports it and, unless --check was given,
 * installs it. Results go to stdout, while failures and the progress bar go to stderr, so
 * redirected output holds the results alone. The exit status is 1 when the check or the install
 * fails and 0 otherwise.
 */
#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/progress_bar.hpp"
#include "update/self_update.hpp"

namespace kivo {
namespace {

// The page's console texts, so that a terminal shows what the window's console would.
int report_failure(const LauncherError& error) {
  std::fprintf(stderr, "%s\n", fmt::format("Update check completed/skipped: {}", error.message()).c_str());
  return 1;
}

// Shapes the update's progress like a download-progress event so that ProgressBar can draw it.
Json progress_payload(const UpdateProgress& p) {
  Json payload{{"bytes_downloaded", p.downloaded}};
  // A total that is unknown or 0 is left out, which avoids dividing by zero and makes the line
  // show plain byte counts. 25 of 200 bytes gives 12.5.
  if (p.total && *p.total > 0) {
    payload["total_bytes"] = *p.total;
    payload["percentage"] = 100.0 * static_cast<double>(p.downloaded) / static_cast<double>(*p.total);
  }
  return payload;
}

int run_self_update(CliRuntime& runtime, bool check_only) {
  AppContext& app = runtime.app();
  auto offer = check_for_update(app);
  if (!offer) return report_failure(offer.error());
  if (!offer->available) {
    std::printf("%s\n", fmt::format("No update: Kivo Client {} is current (the newest release is {})", offer->installed,
                                    offer->version).c_str());
    return 0;
  }
  std::printf("%s\n", fmt::format("Kivo Client update available: v{}", offer->version).c_str());
  // Brings this line out before the bar starts drawing on stderr, which does not share stdout's
  // buffer.
  std::fflush(stdout);
  if (check_only) {
    // Being unable to replace this copy is a remark here and not a failure: the status stays 0.
    if (offer->not_replaceable) std::printf("%s\n", fmt::format("This copy does not replace itself: {}", *offer->not_replaceable).c_str());
    return 0;
  }
  // Shared with the interrupt handler, which may outlive this function; install_update gets the
  // same flag by reference.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  runtime.on_interrupt([cancel] { cancel->store(true); });
  std::shared_ptr<ProgressBar> bar;
  if (runtime.stderr_is_terminal()) bar = std::make_shared<ProgressBar>(stderr);
  // Stays empty when stderr is not a terminal, so no control sequences end up in a log file.
  UpdateProgressFn progress;
  if (bar) progress = [bar](const UpdateProgress& p) { bar->show("download-progress", progress_payload(p)); };
  auto installed = install_update(app, *offer, progress, *cancel);
  // Ends the bar's line before either outcome is printed, so that a failure message does not
  // continue it.
  if (bar) bar->finish();
  if (!installed) return report_failure(installed.error());
  std::printf("%s\n", fmt::format("Kivo Client {} is installed; {} starts it", installed->version, installed->entry.string()).c_str());
  return 0;
}

}  // namespace

void add_self_update_cli(CLI::App& cli, CliRuntime& runtime) {
  auto check_only = std::make_shared<bool>(false);
  auto* command = cli.add_subcommand("self-update", "Update this per-user install of Kivo Client from its signed releases");
  command->add_flag("--check", *check_only, "only say whether a newer version exists (and whether this copy can take it)");
  command->callback([&runtime, check_only] { runtime.exit_code = run_self_update(runtime, *check_only); });
}

}  // namespace kivo
