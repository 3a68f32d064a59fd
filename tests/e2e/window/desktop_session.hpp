#pragma once
// A private desktop for one test: Xvfb, openbox and (optionally) a session bus, all started here and
// stopped when the session goes away; plus the programs a test starts inside it.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kivo::testing {

// The launcher the window tests start (kProbe: the same with the probe page), and the folder their
// screenshots go to.
inline const std::string kLauncher = std::string(KIVO_BIN_DIR) + "/kivo-client";
inline const std::string kProbe = std::string(KIVO_BIN_DIR) + "/kivo-client-probe";
inline const std::filesystem::path kShots = KIVO_WINDOW_SHOTS_DIR;

// A child process with its own process group; stopped (the whole group) when it goes away.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it ended within `limit`; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  std::string output() const;  // what it wrote to stdout and stderr so far

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// What draws the windows: openbox on Xvfb, or Debian's weston as a Wayland compositor, either drawing
// into a window of Xvfb (a seat with pointer and keyboard that xdotool drives; no window manager on that
// X server, so weston's window sits at 0,0 and X coordinates are weston's) or headless (no seat at all).
enum class Compositor { Openbox, WestonOnXvfb, WestonHeadless };

class DesktopSession {
 public:
  explicit DesktopSession(bool with_session_bus = true, Compositor compositor = Compositor::Openbox);
  ~DesktopSession();

  // The environment a launcher under test gets: this desktop, a fresh home and data folders, no leak
  // checks (GTK and WebKit keep their allocations until exit by design).
  std::map<std::string, std::string> env() const { return env_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Runs a shell command inside this desktop; its standard output, trimmed.
  std::string run(const std::string& command, int* status = nullptr) const;
  // Polls `command` until it exits 0 or `limit` passes.
  bool wait_for(const std::string& command, std::chrono::milliseconds limit) const;
  // Starts a service of this desktop (stopped with it), its output in dir()/`log`.
  void start_service(const std::vector<std::string>& argv, const std::string& log);
  // A StatusNotifier watcher, and then a host that shows the items at the bottom of the screen (Debian's
  // status-notifier-watcher and gtk-sni-tray-standalone); false when the host did not register in time.
  void start_tray_watcher();
  bool start_tray_host();

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<Child>> services_;
};

// The launcher's main window, found by its title; 0 when it does not appear within the limit.
unsigned long find_launcher_window(const DesktopSession& desktop, std::chrono::milliseconds limit);

// A visible window other than `except` whose title matches the extended regular expression `title`
// (dialogs share the launcher's title); 0 when none appears within the limit.
unsigned long find_window(const DesktopSession& desktop, const std::string& title, std::chrono::milliseconds limit,
                          unsigned long except = 0);

// Writes a PNG of the window as the X server shows it; false when it could not.
bool save_screenshot(const DesktopSession& desktop, unsigned long window, const std::filesystem::path& png);

}  // namespace kivo::testing
