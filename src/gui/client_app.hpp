#pragma once
#include <chrono>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace kivo {

struct ClientOptions {
  GResource* page = nullptr;               // the embedded page
  std::optional<std::string> dev_url;      // development builds: a loopback development server instead
  bool automation = false;                 // development builds: WebKitWebDriver may drive the window
  bool report_first_frame = false;         // development builds: print when each page painted first
  // Hidden in the tray this long, the page is released (development builds may shorten it for tests).
  std::chrono::milliseconds page_release_after = std::chrono::minutes(1);
  char** argv = nullptr;                   // what a restart into an installed update starts with
};

// Runs the launcher until it ends and returns its exit code. Call on the main thread after gtk_init.
// A second start (over the session bus, or the socket beside the lock file without one) brings the
// running window forward and returns 0 at once.
int run_client(const ClientOptions& options);

}  // namespace kivo
