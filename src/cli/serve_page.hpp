#pragma once
#include <optional>
#include <string>

#include "cli/cli_runtime.hpp"

namespace kivo {

struct ServePageOptions {
  uint16_t port = 0;  // 0: a free port
  bool open = false;  // open the page in the default browser once listening
  std::optional<std::string> pick_folder;  // the folder chooser's answer; none: nothing chosen
  std::optional<std::string> save_file;    // the support file's chooser's answer; none: nothing chosen
  std::string page_dir;                    // the built page (index.html + assets/)
};

// Serves the built page and its bridge on 127.0.0.1 until SIGINT or SIGTERM; the first line on standard
// output is the page's address with the per-run token. Returns the exit status.
int serve_page(CliRuntime& runtime, const ServePageOptions& options);

}  // namespace kivo
