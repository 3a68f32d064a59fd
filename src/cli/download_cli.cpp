#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/cli_modules.hpp"
#include "cli/terminal_text.hpp"
#include "cli/progress_bar.hpp"
#include "net/http_client.hpp"
#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/download_package.hpp"

namespace kivo {
namespace {

struct DownloadOptions {
  std::string url;
  std::vector<std::string> mirrors;
  std::string part_path;
  uint64_t expected_size = 0;
  // Tells an explicit size of 0 from no size at all.
  bool expected_given = false;
  std::string game_id = "download";
  double limit_mbps = 0;  // 0: no limit
};

// Ctrl+C only sets the cancel flag: the engine stops and leaves the part file and its resume state,
// so running the same command again resumes.
int run_download(CliRuntime& runtime, const DownloadOptions& options) {
  AppContext& app = runtime.app();
  JobFlags flags;
  runtime.on_interrupt([cancel = flags.cancel] { cancel->store(true); });
  std::shared_ptr<ProgressBar> bar;
  if (runtime.stderr_is_terminal()) {
    bar = std::make_shared<ProgressBar>(stderr);
    runtime.events().set_listener([bar](const std::string& event, const Json& payload) { bar->show(event, payload); });
  }
  DownloadRequest request;
  if (options.expected_given) request.expected_size = options.expected_size;
  request.game_id = options.game_id;
  request.url = options.url;
  request.mirrors = options.mirrors;
  request.part_path = options.part_path;
  if (options.limit_mbps > 0)
    request.rate_limit = [rate = bytes_per_second(options.limit_mbps)] { return rate; };
  auto result = download_package(request, JobReporter::of(app, request.game_id), app.disk.get(), app.network.get(),
                                 flags, *app.download_client, DownloadTuning{}, app.tuning, app.deploy);
  runtime.events().flush();
  if (bar) bar->finish();
  if (!result) {
    std::fprintf(stderr, "kivoctl: %s\n", terminal_text(result.error().message()).c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format("{} bytes in {}", *result, options.part_path).c_str());
  return 0;
}

}  // namespace

void add_download_cli(CLI::App& cli, CliRuntime& runtime) {
  auto options = std::make_shared<DownloadOptions>();
  auto* download = cli.add_subcommand("download", "Download a package into a partial file, resuming what is there");
  download->add_option("URL", options->url, "the package's URL")->required();
  download->add_option("PART-PATH", options->part_path, "the partial file (its folder must exist)")->required();
  auto* expected = download->add_option("--expected-size", options->expected_size, "the package size in bytes, when known");
  download->add_option("--game-id", options->game_id, "the game id named in events");
  download->add_option("--mirror", options->mirrors, "another URL serving the same bytes (repeatable)");
  download->add_option("--limit", options->limit_mbps, "the speed limit in megabits per second, for all connections together")
      ->check(CLI::Range(1.0, 10000.0));
  download->callback([&runtime, options, expected] {
    options->expected_given = expected->count() > 0;
    runtime.exit_code = run_download(runtime, *options);
  });
}

}  // namespace kivo
