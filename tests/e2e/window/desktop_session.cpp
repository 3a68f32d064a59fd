/*
 * Gives each window test a desktop of its own: a temporary folder, an X server, and optionally a
 * session bus with a keyring, under openbox or weston. Every service is a Child, started with env_
 * as it stands at that moment, so the display and bus address are added to env_ before the
 * programs that need them start. Shell commands get the same env_ through run; wait_for repeats
 * one until it succeeds, and the tray, window and screenshot helpers build on these two. At the
 * end the services stop in reverse order, and only then is the folder deleted.
 */
#include "e2e/window/desktop_session.hpp"

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/shell_command.hpp"

namespace kivo::testing {

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& output)
    : output_(output) {
  // The program gets exactly these variables and inherits none from the test process. The strings
  // must outlive the pointer array handed to execvpe, which only points into them.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own, numbered like the child's pid, lets the destructor signal the
    // program together with the processes it started.
    setpgid(0, 0);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when the exec failed; 127 is also the shell's code for a command not found.
    // _exit skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
}

// Polls without blocking and returns nothing if the child still runs at the limit. The status is
// kept once collected, because a process can be reaped only once; later calls return it
// immediately.
std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An ending by signal is reported as a shell does: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

Child::~Child() {
  // After a failed fork pid_ is -1, and negating it below would signal process 1.
  if (pid_ <= 0) return;
  // The negative pid addresses the whole group. It has three seconds to end by itself before
  // SIGKILL.
  kill(-pid_, SIGTERM);
  if (!wait_exit(std::chrono::milliseconds(3000))) {
    kill(-pid_, SIGKILL);
    wait_exit(std::chrono::milliseconds(3000));
  }
  kill(-pid_, SIGKILL);  // what the group left behind
}

std::string Child::output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Reads the first line a service prints on a pipe (Xvfb's display number, the bus address).
std::string first_line_of(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string line;
    // A line read without its newline sets end-of-file, so good() is false and a half-written
    // value is read again: "9" is not taken while "99" is being written.
    if (std::getline(in, line) && in.good()) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace

DesktopSession::DesktopSession(bool with_session_bus, Compositor compositor) {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/kivo-e2e-XXXXXX";
  dir_ = mkdtemp(pattern);
  for (const char* sub : {"home", "runtime", "config", "data", "cache"}) std::filesystem::create_directories(dir_ / sub);
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  env_ = {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"},
          {"HOME", (dir_ / "home").string()},
          {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
          {"XDG_DATA_HOME", (dir_ / "data").string()},
          {"XDG_CACHE_HOME", (dir_ / "cache").string()},
          {"ASAN_OPTIONS", "detect_leaks=0"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"LANG", "C.UTF-8"}};
  // -displayfd: Xvfb picks a free display number and writes it once the server accepts clients.
  // -noreset: otherwise the server resets whenever its last client leaves (a probing xprop) and drops
  // a client that connects meanwhile, so a slow-starting openbox failed to open the display now and then.
  auto display_file = dir_ / "display";
  // With exec the shell becomes Xvfb, so the Child's pid is the server's own. Descriptor 3 is the
  // display file.
  services_.push_back(std::make_unique<Child>(
      std::vector<std::string>{"sh", "-c", fmt::format("exec Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp -noreset 3>{}", display_file.string())},
      env_, dir_ / "xvfb.log"));
  env_["DISPLAY"] = ":" + first_line_of(display_file, std::chrono::seconds(10));
  if (with_session_bus) {
    auto address_file = dir_ / "bus";
    services_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c", fmt::format("exec dbus-daemon --session --nofork --print-address=3 3>{}", address_file.string())},
        env_, dir_ / "dbus.log"));
    env_["DBUS_SESSION_BUS_ADDRESS"] = first_line_of(address_file, std::chrono::seconds(10));
    // As a desktop login does, the login keyring is opened with the session: the launcher keeps its
    // session key there without a prompt.
    std::ofstream(dir_ / "keyring-password") << "desktop-login";
    // The password arrives on standard input through the shell's redirection, which replaces the
    // /dev/null that Child sets up.
    services_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c", fmt::format("exec gnome-keyring-daemon --foreground --unlock --components=secrets "
                                                         "--control-directory={0}/runtime/keyring < {0}/keyring-password",
                                                         dir_.string())},
        env_, dir_ / "keyring.log"));
    wait_for("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
             "org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true",
             std::chrono::seconds(10));
  }
  if (compositor == Compositor::Openbox) {
    services_.push_back(std::make_unique<Child>(std::vector<std::string>{"openbox"}, env_, dir_ / "openbox.log"));
    // openbox sets this property on the root window once it manages the display, so windows opened
    // afterwards are managed from the start.
    wait_for("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'", std::chrono::seconds(10));
    return;
  }
  // Weston: GTK programs go to it (GDK_BACKEND), while xdotool and import still reach the X server
  // weston draws into. Pixman: no GPU here.
  std::vector<std::string> weston = {"weston", "--socket=wayland-kivo", "--use-pixman", "--idle-time=0", "--no-config"};
  if (compositor == Compositor::WestonOnXvfb) {
    for (const char* arg : {"--backend=x11-backend.so", "--width=1600", "--height=900"}) weston.emplace_back(arg);
  } else {
    for (const char* arg : {"--backend=headless-backend.so", "--width=1600", "--height=900"}) weston.emplace_back(arg);
  }
  services_.push_back(std::make_unique<Child>(weston, env_, dir_ / "weston.log"));
  env_["WAYLAND_DISPLAY"] = "wayland-kivo";
  env_["GDK_BACKEND"] = "wayland";
  // Weston creates its socket in XDG_RUNTIME_DIR; clients can connect only once it exists.
  wait_for(fmt::format("test -S '{}/wayland-kivo'", (dir_ / "runtime").string()), std::chrono::seconds(10));
  if (compositor == Compositor::WestonOnXvfb) {
    // The X server has no window manager to give weston's window the keyboard: it is given here, and
    // the pointer enters it once, so that weston's seat follows what xdotool does.
    wait_for("xdotool search --class weston | grep -q .", std::chrono::seconds(10));
    // Two moves ensure there is motion wherever the pointer was; the second ends at the centre of
    // the 1600x900 screen.
    run("xdotool windowfocus $(xdotool search --class weston | head -1) && xdotool mousemove 0 0 && xdotool mousemove 800 450");
  }
}

void DesktopSession::start_service(const std::vector<std::string>& argv, const std::string& log) {
  services_.push_back(std::make_unique<Child>(argv, env_, dir_ / log));
}

void DesktopSession::start_tray_watcher() {
  start_service({"status-notifier-watcher"}, "watcher.log");
  wait_for("gdbus call --session --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.NameHasOwner "
           "org.kde.StatusNotifierWatcher | grep -q true",
           std::chrono::seconds(10));
}

bool DesktopSession::start_tray_host() {
  // The host registers with the watcher, so start_tray_watcher has to come first.
  start_service({"gtk-sni-tray-standalone", "--bottom", "--size", "30"}, "tray-host.log");
  return wait_for("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                  "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
                  "IsStatusNotifierHostRegistered 2>/dev/null | grep -q true",
                  std::chrono::seconds(10));
}

DesktopSession::~DesktopSession() {
  while (!services_.empty()) services_.pop_back();  // openbox first, the X server last
  // With an error code, remove_all reports a failed deletion there instead of throwing from the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DesktopSession::run(const std::string& command, int* status) const {
  std::string prefix;
  // Each value stands in single quotes, so it must not contain one itself; only the command is
  // escaped below.
  for (const auto& [k, v] : env_) prefix += fmt::format("{}='{}' ", k, v);
  auto result = run_shell("env -i " + prefix + "sh -c '" + [&] {
    std::string quoted;
    // Closes the quoted text, adds an escaped quote and opens it again: it's becomes it'\''s.
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }() + "'");
  if (status) *status = result.status;
  auto text = result.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The command runs at least once, however short the limit, and a run already under way is not cut
// off at the deadline.
bool DesktopSession::wait_for(const std::string& command, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = -1;
    run(command, &status);
    if (status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

unsigned long find_launcher_window(const DesktopSession& desktop, std::chrono::milliseconds limit) {
  return find_window(desktop, "^Kivo Client$", limit);
}

unsigned long find_window(const DesktopSession& desktop, const std::string& title, std::chrono::milliseconds limit,
                          unsigned long except) {
  // -x compares whole lines, so leaving out window 12 still finds 123. The last grep makes the
  // pipeline fail when nothing is left, since head succeeds on empty input.
  auto search = fmt::format("xdotool search --onlyvisible --name '{}' | grep -vx '{}' | head -1 | grep .", title, except);
  if (!desktop.wait_for(search, limit)) return 0;
  return std::stoul(desktop.run(search));
}

bool save_screenshot(const DesktopSession& desktop, unsigned long window, const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  int status = -1;
  desktop.run(fmt::format("import -window {} '{}'", window, png.string()), &status);
  return status == 0;
}

}  // namespace kivo::testing
