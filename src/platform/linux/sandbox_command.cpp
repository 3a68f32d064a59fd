#include "platform/linux/sandbox_command.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/program_search.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Shown read-only as they are; the ones that are links on this system (merged /usr) stay links.
constexpr const char* kSystemFolders[] = {"/usr", "/etc", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// What Mesa and the Vulkan loaders read to find the GPU and its driver.
constexpr const char* kDeviceTables[] = {"/sys/block", "/sys/bus", "/sys/class", "/sys/dev", "/sys/devices"};
// The player's own folders the XDG variables may name; unset, they default into the private home.
constexpr const char* kXdgFolderVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// Makes the process a child subreaper (prctl PR_SET_CHILD_SUBREAPER: 157 and 36 on x86-64; Debian's perl
// is always there, and a shell cannot do it), names its own process id in the variable given first, and
// becomes the command that follows, keeping that id and the subreaper mark.
constexpr const char* kReaperScript =
    "syscall(157, 36, 1, 0, 0, 0) == 0 or die \"kivo sandbox: prctl: $!\\n\"; $ENV{shift @ARGV} = $$; "
    "exec { $ARGV[0] } @ARGV; die \"kivo sandbox: $ARGV[0]: $!\\n\";";

std::optional<fs::path> absolute_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value).lexically_normal();
}

// Whether `inner` is `outer` or lies inside it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

// The path with the links on its way resolved, as far as it exists: bwrap shows what a link leads to.
fs::path real_path(const fs::path& path) {
  std::error_code ec;
  auto real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

size_t depth(const fs::path& path) { return static_cast<size_t>(std::distance(path.begin(), path.end())); }

struct Mount {
  const char* how;  // a bwrap option taking a source and a destination
  fs::path source;
  fs::path destination;
};

class BwrapArgs {
 public:
  void add(std::initializer_list<std::string> words) { args_.insert(args_.end(), words); }
  void mount(const Mount& m) { add({m.how, m.source.string(), m.destination.string()}); }
  std::vector<std::string>& args() { return args_; }

 private:
  std::vector<std::string> args_;
};

void add_system(BwrapArgs& out, bool network) {
  std::error_code ec;
  for (const char* folder : kSystemFolders) {
    if (fs::is_symlink(folder, ec)) out.add({"--symlink", fs::read_symlink(folder, ec).string(), folder});
    else if (fs::is_directory(folder, ec)) out.add({"--ro-bind", folder, folder});
  }
  // A name server address kept outside /etc (systemd-resolved's, NetworkManager's) comes along.
  if (network && fs::is_symlink("/etc/resolv.conf", ec))
    if (auto target = fs::canonical("/etc/resolv.conf", ec); !ec && !within(target, "/etc"))
      out.add({"--ro-bind-try", target.string(), target.string()});
  out.add({"--proc", "/proc", "--dev", "/dev", "--dev-bind-try", "/dev/dri", "/dev/dri"});
  for (const auto& entry : fs::directory_iterator("/dev", ec))
    if (entry.path().filename().string().starts_with("nvidia"))
      out.add({"--dev-bind", entry.path().string(), entry.path().string()});
  for (const char* table : kDeviceTables) out.add({"--ro-bind-try", table, table});
  out.add({"--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig", "--tmpfs", "/tmp", "--tmpfs", "/var/tmp",
           "--ro-bind-try", "/tmp/.X11-unix", "/tmp/.X11-unix"});
}

// The runtime folder's sockets of the display and of sound, at the paths their clients look for.
std::vector<Mount> display_and_sound(const EnvLookup& env, const std::optional<fs::path>& runtime) {
  std::vector<Mount> out;
  // The socket `variable` names (after `prefix`), else `fallback`; a relative name is in the runtime folder.
  const auto socket = [&](std::string_view variable, std::string_view prefix, std::string_view fallback) {
    auto value = env(variable);
    const std::string name = value && value->starts_with(prefix) ? value->substr(prefix.size()) : std::string(fallback);
    if (name.empty()) return;
    fs::path path(name);
    if (path.is_relative() && runtime) path = *runtime / path;
    if (path.is_absolute()) out.push_back({"--ro-bind-try", path, path});
  };
  if (env("WAYLAND_DISPLAY")) socket("WAYLAND_DISPLAY", "", "");
  socket("PULSE_SERVER", "unix:", "pulse/native");
  socket("PIPEWIRE_REMOTE", "", "pipewire-0");
  if (auto authority = absolute_variable(env, "XAUTHORITY")) out.push_back({"--ro-bind-try", *authority, *authority});
  return out;
}

}  // namespace

std::expected<std::string, std::string> find_sandbox(const EnvLookup& env, bool network) {
  auto bwrap = find_on_search_path("bwrap", env);
  if (!bwrap) return std::unexpected(std::string("bubblewrap is not installed (the Debian package bubblewrap)"));
  std::vector<std::string> probe = {*bwrap, "--unshare-user", "--unshare-pid"};
  if (!network) probe.push_back("--unshare-net");
  probe.insert(probe.end(), {"--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--", "echo", "ready"});
  auto said = program_output(probe, std::chrono::seconds(5));
  if (said && *said == "ready\n") return *bwrap;
  std::string_view why = said ? trim(std::string_view(*said).substr(0, said->find('\n'))) : "it did not start";
  if (why.starts_with("bwrap: ")) why.remove_prefix(7);
  return std::unexpected(fmt::format("bubblewrap failed: {}", why.empty() ? "it said nothing" : why));
}

std::expected<StartCommand, std::string> sandboxed_command(const StartCommand& planned, const SandboxPlan& plan,
                                                           const std::string& bwrap, const EnvLookup& env) {
  auto home = absolute_variable(env, "HOME");
  if (!home) return std::unexpected(std::string("the sandbox needs a home folder to stand in for (HOME is not set)"));
  const Folders folders(env);
  std::vector<fs::path> private_folders = {real_path(*home)};
  for (auto folder : {folders.app_roaming(), folders.app_local()})
    if (folder) private_folders.push_back(real_path(*folder));

  // The game's own: at their own paths, none holding the player's files.
  std::vector<Mount> shown = {{"--bind", plan.game.game_folder, {}}};
  for (const auto& path : plan.writable) shown.push_back({"--bind", path, {}});
  for (const auto& path : plan.readable) shown.push_back({"--ro-bind", path, {}});
  for (auto& mount : shown) {
    mount.source = mount.destination = fs::absolute(mount.source).lexically_normal();
    for (const auto& folder : private_folders)
      if (within(folder, real_path(mount.source)))
        return std::unexpected(fmt::format("the sandbox would show your own files: '{}' holds '{}'",
                                           lossy_utf8(mount.destination.string()), lossy_utf8(folder.string())));
  }
  for (const auto& program : plan.programs) {
    const fs::path path = fs::path(program).lexically_normal();
    const auto inside = [&](const fs::path& folder) { return within(path, folder); };
    if (std::none_of(std::begin(kSystemFolders), std::end(kSystemFolders), inside) &&
        std::none_of(shown.begin(), shown.end(), [&](const Mount& m) { return inside(m.destination); }))
      return std::unexpected(fmt::format("'{}' is outside the folders the sandbox shows (the system's and the game's)",
                                         lossy_utf8(program)));
  }

  shown.push_back({"--bind", plan.game.home, *home});
  const auto data = absolute_variable(env, "XDG_DATA_HOME").value_or(*home / ".local/share");
  shown.push_back({"--ro-bind-try", data / "fonts", *home / ".local/share/fonts"});
  shown.push_back({"--ro-bind-try", *home / ".fonts", *home / ".fonts"});
  const auto runtime = absolute_variable(env, "XDG_RUNTIME_DIR");
  auto sockets = display_and_sound(env, runtime);
  shown.insert(shown.end(), sockets.begin(), sockets.end());
  const fs::path bus = runtime.value_or("/tmp") / "bus";
  if (plan.session_bus) shown.push_back({"--ro-bind", *plan.session_bus, bus});
  // Folders before what lies inside them, so that nothing shown is covered by a later mount.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Mount& a, const Mount& b) { return depth(a.destination) < depth(b.destination); });

  BwrapArgs out;
  out.add({bwrap, "--unshare-user", "--unshare-pid"});
  if (!plan.game.network) out.add({"--unshare-net"});
  out.add({"--new-session"});
  add_system(out, plan.game.network);
  if (runtime) out.add({"--perms", "0700", "--tmpfs", runtime->string()});
  for (const auto& mount : shown) out.mount(mount);
  if (plan.keep_open_fd >= 0) out.add({"--sync-fd", std::to_string(plan.keep_open_fd)});
  out.add({"--chdir", planned.working_dir.string(), "--"});
  if (plan.reaper_pid_variable) out.add({"/usr/bin/perl", "-e", kReaperScript, "--", plan.reaper_pid_variable});

  StartCommand command{std::move(out.args()), planned.env, planned.working_dir, planned.keep_open, true};
  command.argv.insert(command.argv.end(), planned.argv.begin(), planned.argv.end());
  for (const char* name : kXdgFolderVariables) command.env.emplace_back(name, std::nullopt);
  command.env.emplace_back("TMPDIR", std::nullopt);
  if (plan.session_bus) command.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string());
  else command.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  return command;
}

}  // namespace kivo
