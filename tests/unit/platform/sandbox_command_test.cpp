/*
 * Checks how a planned game start is turned into a bubblewrap command line, without running it.
 * Each test takes a planned command, a sandbox plan and a made-up environment, and examines the
 * resulting arguments, environment changes or refusal. Much of the checking is about order as well
 * as presence, because bubblewrap carries out its mounts in the order given and a later mount
 * covers an earlier one at the same place.
 */
#include "platform/linux/sandbox_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/test_app.hpp"

namespace kivo {
namespace {

using Strings = std::vector<std::string>;

// The map is moved into the returned function, which can therefore outlive the argument. A
// variable that is absent gives nothing, while one set to "" gives an empty string, a difference
// the tests at the end rely on. The transparent std::less<> lets find take the string_view
// directly.
EnvLookup lookup(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

const std::map<std::string, std::string, std::less<>> kDesktop = {
    {"HOME", "/home/ana"},           {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"WAYLAND_DISPLAY", "wayland-1"},
    {"XAUTHORITY", "/run/user/1000/xauth"}, {"XDG_CONFIG_HOME", "/home/ana/.config"}, {"DISPLAY", ":0"}};

// Its paths match those in plan() below: the program, the starter it opens and the working folder
// are all things the plan shows, so the pair is accepted as it stands.
const StartCommand kPlanned{{"/usr/bin/wine", "/home/ana/.local/share/com.kivo.client/wine/starter.exe", "Brakka.exe"},
                            {{"BRK_USER", "ana"}},
                            "/games/brakka"};

// A plan that is accepted unchanged. Tests alter single parts of it, so a refusal can be put down
// to the part they altered.
SandboxPlan plan(bool network = true) {
  SandboxPlan p;
  p.game = {"/games/brakka", "/home/ana/.local/share/com.kivo.client/sandbox/brakka", network};
  p.writable = {"/home/ana/.wine"};
  p.readable = {"/home/ana/.local/share/com.kivo.client/wine/starter.exe"};
  p.programs = {"/usr/bin/wine"};
  return p;
}

// Where `words` stand one after the other in `argv`; npos when they do not.
size_t position(const Strings& argv, const Strings& words) {
  // Matches whole neighbouring words and gives the first place they occur, so an option is found
  // only together with its own operands.
  auto it = std::search(argv.begin(), argv.end(), words.begin(), words.end());
  return it == argv.end() ? std::string::npos : static_cast<size_t>(it - argv.begin());
}

// The last change of `name`: its value, or kUnset; nothing when there is none.
using Change = std::optional<std::optional<std::string>>;
// The outer optional is filled and the inner one is empty: the variable is to be removed. This
// differs from an empty Change, which means the list does not mention the variable.
const Change kUnset = std::optional<std::string>();

// Later entries override earlier ones, so the loop runs to the end instead of stopping at the
// first match.
Change change_of(const EnvChanges& env, const std::string& name) {
  Change last;
  for (const auto& [key, value] : env)
    if (key == name) last = value;
  return last;
}

// The private home stands at the player's HOME path, and what the game may write lies over it at its own
// path; the display's and sound's sockets in an otherwise empty runtime folder; then the command as it was.
TEST(SandboxCommand, ShowsTheGamesOwnOverAPrivateHomeAndRunsTheCommandAsItWas) {
  auto command = sandboxed_command(kPlanned, plan(), "/usr/bin/bwrap", lookup(kDesktop));
  ASSERT_TRUE(command) << command.error();
  const auto& argv = command->argv;
  EXPECT_EQ(position(argv, {"/usr/bin/bwrap", "--unshare-user", "--unshare-pid", "--new-session"}), 0u);
  // The plan allows the network by default, so the game stays in the host's network namespace.
  EXPECT_EQ(position(argv, {"--unshare-net"}), std::string::npos);
  const auto home = position(argv, {"--bind", "/home/ana/.local/share/com.kivo.client/sandbox/brakka", "/home/ana"});
  const auto prefix = position(argv, {"--bind", "/home/ana/.wine", "/home/ana/.wine"});
  const auto starter = position(argv, {"--ro-bind", "/home/ana/.local/share/com.kivo.client/wine/starter.exe",
                                       "/home/ana/.local/share/com.kivo.client/wine/starter.exe"});
  ASSERT_NE(home, std::string::npos);
  // The private home is mounted on /home/ana. A prefix bound before it would be hidden underneath,
  // and so would the starter.
  EXPECT_GT(prefix, home);
  EXPECT_GT(starter, home);
  EXPECT_NE(position(argv, {"--bind", "/games/brakka", "/games/brakka"}), std::string::npos);
  // The empty tmpfs replaces the real runtime folder, and --perms sets the mode of the mount that
  // follows it. Sockets have to be bound after it for the same reason as the prefix after the
  // home.
  const auto runtime = position(argv, {"--perms", "0700", "--tmpfs", "/run/user/1000"});
  ASSERT_NE(runtime, std::string::npos);
  // The Wayland and X authority paths come from the environment, the two sound sockets from fixed
  // names in the runtime folder. The -try form lets bubblewrap pass over a source that does not
  // exist.
  for (const char* socket : {"/run/user/1000/wayland-1", "/run/user/1000/pulse/native", "/run/user/1000/pipewire-0",
                             "/run/user/1000/xauth"})
    EXPECT_GT(position(argv, {"--ro-bind-try", socket, socket}), runtime) << socket;
  for (const Strings& system : {Strings{"--ro-bind", "/usr", "/usr"}, Strings{"--proc", "/proc"}, Strings{"--dev", "/dev"},
                                Strings{"--dev-bind-try", "/dev/dri", "/dev/dri"}, Strings{"--tmpfs", "/tmp"},
                                Strings{"--ro-bind-try", "/tmp/.X11-unix", "/tmp/.X11-unix"}})
    EXPECT_NE(position(argv, system), std::string::npos) << system[0] << " " << system[1];
  const auto end = position(argv, {"--chdir", "/games/brakka", "--"});
  ASSERT_NE(end, std::string::npos);
  // Skipping the three words --chdir, folder and -- leaves the planned command, which must be word
  // for word the same.
  EXPECT_EQ(Strings(argv.begin() + static_cast<long>(end) + 3, argv.end()), kPlanned.argv);
  EXPECT_EQ(command->working_dir, "/games/brakka");
  EXPECT_EQ(change_of(command->env, "BRK_USER"), std::optional<std::string>("ana"));
  // XDG_CONFIG_HOME is set on this desktop and points into the real home; the others are not set,
  // yet their removal is expected all the same.
  for (const char* unset : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "DBUS_SESSION_BUS_ADDRESS"})
    EXPECT_EQ(change_of(command->env, unset), kUnset) << unset;
}

// No network: a network namespace of its own. A session bus: the socket given, where the variable says.
// A subreaper: perl makes the mark and names the process id, then becomes the command.
TEST(SandboxCommand, NetworkBusAndSubreaperAreThePlansChoices) {
  auto p = plan(false);
  p.session_bus = "/run/user/1000/kivo-bus-1";
  p.keep_open_fd = 3;
  p.reaper_pid_variable = "KIVO_STARTER_UNIX_PID";
  auto command = sandboxed_command(kPlanned, p, "/usr/bin/bwrap", lookup(kDesktop));
  ASSERT_TRUE(command) << command.error();
  const auto& argv = command->argv;
  EXPECT_NE(position(argv, {"--unshare-net"}), std::string::npos);
  // The socket has its own name outside but appears under the name bus inside, which is the path
  // the variable gives to the game.
  EXPECT_NE(position(argv, {"--ro-bind", "/run/user/1000/kivo-bus-1", "/run/user/1000/bus"}), std::string::npos);
  EXPECT_EQ(change_of(command->env, "DBUS_SESSION_BUS_ADDRESS"), std::optional<std::string>("unix:path=/run/user/1000/bus"));
  EXPECT_NE(position(argv, {"--sync-fd", "3"}), std::string::npos);
  const auto end = position(argv, {"--chdir", "/games/brakka", "--", "/usr/bin/perl", "-e"});
  ASSERT_NE(end, std::string::npos);
  // From end, the words are --chdir, the folder, --, perl, -e and the script as one word, so the
  // second -- stands at end + 6. After it come the variable name and then the original command.
  EXPECT_EQ(position(argv, {"--", "KIVO_STARTER_UNIX_PID", "/usr/bin/wine"}), end + 6);
}

// What would show the player's own files, and a program the sandbox would not show, are refused.
TEST(SandboxCommand, RefusesToShowThePlayersFilesOrToRunWhatItDoesNotShow) {
  // Each change breaks one rule of the accepted plan, and the whole message is compared. The
  // messages show that containment is judged on tidied paths: /home/ana/.config/../.config is
  // reported as /home/ana/.config.
  struct Case {
    std::string name;
    std::function<void(SandboxPlan&)> change;
    std::string error;
  } cases[] = {
      {"the game in the home folder itself", [](SandboxPlan& p) { p.game.game_folder = "/home/ana/"; },
       "the sandbox would show your own files: '/home/ana/' holds '/home/ana'"},
      {"the game in the root folder", [](SandboxPlan& p) { p.game.game_folder = "/"; },
       "the sandbox would show your own files: '/' holds '/home/ana'"},
      {"a prefix holding the launcher's settings", [](SandboxPlan& p) { p.writable = {"/home/ana/.config/../.config"}; },
       "the sandbox would show your own files: '/home/ana/.config' holds '/home/ana/.config/com.kivo.client'"},
      {"Wine in the player's home", [](SandboxPlan& p) { p.programs = {"/home/ana/wine/bin/wine"}; },
       "'/home/ana/wine/bin/wine' is outside the folders the sandbox shows (the system's and the game's)"},
  };
  testing::TempDir dir;
  const auto home = dir.path() / "home", link = dir.path() / "games";  // a link that leads to the home folder
  std::filesystem::create_directories(home);
  std::filesystem::create_directory_symlink(home, link);
  auto linked = plan();
  linked.game.game_folder = link;
  // Links can be followed only on a real file system, so HOME moves to the temporary folder. The
  // message keeps the game folder as it was given, but names the home by its canonical path.
  auto at_home = kDesktop;
  at_home["HOME"] = home.string();
  auto through_link = sandboxed_command(kPlanned, linked, "/usr/bin/bwrap", lookup(at_home));
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "the sandbox would show your own files: '" + link.string() + "' holds '" +
                                      std::filesystem::canonical(home).string() + "'");
  for (const auto& c : cases) {
    auto p = plan();
    c.change(p);
    auto command = sandboxed_command(kPlanned, p, "/usr/bin/bwrap", lookup(kDesktop));
    ASSERT_FALSE(command) << c.name;
    EXPECT_EQ(command.error(), c.error) << c.name;
  }
  auto native = plan();
  // This program is accepted because the game folder is itself shown in the sandbox, unlike the
  // Wine in the home folder above.
  native.programs = {"/games/brakka/brakka"};  // a native game in its own folder
  EXPECT_TRUE(sandboxed_command(kPlanned, native, "/usr/bin/bwrap", lookup(kDesktop)));
  auto blank_display = kDesktop;  // an empty name is no socket, not the runtime folder itself
  blank_display["WAYLAND_DISPLAY"] = "";
  auto shown = sandboxed_command(kPlanned, plan(), "/usr/bin/bwrap", lookup(blank_display));
  ASSERT_TRUE(shown);
  // Joining an empty name to the runtime folder would give the folder itself, and binding that
  // would bring back every socket the tmpfs hides.
  EXPECT_EQ(position(shown->argv, {"--ro-bind-try", "/run/user/1000", "/run/user/1000"}), std::string::npos);
  auto homeless = kDesktop;
  // Erased rather than blanked, so the lookup gives nothing; without a home there is no path at
  // which to mount the private one.
  homeless.erase("HOME");
  EXPECT_EQ(sandboxed_command(kPlanned, plan(), "/usr/bin/bwrap", lookup(homeless)).error(),
            "the sandbox needs a home folder to stand in for (HOME is not set)");
}

}  // namespace
}  // namespace kivo
