/*
 * Builds the command line, environment changes and working folder for starting a game on Linux and
 * compares the returned values. A request and a program kind go into game_start_command, which
 * puts Wine and its starter in front of Windows programs and scripts. The list from
 * wrapper_programs, drawn from the search path and the session bus, is what goes before all of
 * that. wine_attach_command builds the variant that waits again for a Windows process already
 * started.
 */
#include "platform/linux/start_command.hpp"

#include <gtest/gtest.h>

#include "platform/linux/program_search.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

using Strings = std::vector<std::string>;

// An empty result means the variable is not among the changes, which differs from one set to an
// empty string.
std::optional<std::string> value_of(const EnvChanges& env, const std::string& name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

const WineRoad kRoad{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "/home/ana/.wine"};
// The same request serves native and Windows tests: the ProgramKind argument decides the route,
// not the .exe ending.
const GameStartRequest kGame{"/games/brakka/Brakka.exe", "/games/brakka", {"-token=t", "--user=ana"}, {{"BRK_USER", "ana"}}};

TEST(GameStartCommand, NativeProgramsRunAsTheyAre) {
  // A native start needs neither a WineRoad nor a run path, so null and an empty value must still
  // give a command.
  auto command = game_start_command(kGame, ProgramKind::Native, nullptr, {});
  ASSERT_TRUE(command);
  EXPECT_EQ(command->argv, (Strings{"/games/brakka/Brakka.exe", "-token=t", "--user=ana"}));
  EXPECT_EQ(command->working_dir, "/games/brakka");
  EXPECT_EQ(value_of(command->env, "BRK_USER"), "ana");
  EXPECT_FALSE(value_of(command->env, "WINEDLLOVERRIDES"));
}

TEST(GameStartCommand, WindowsProgramsRunThroughTheStarterInTheirPrefix) {
  auto command = game_start_command(kGame, ProgramKind::WindowsProgram, &kRoad, "/run/kivo-game-1");
  ASSERT_TRUE(command);
  // The order is fixed: the starter's option and the run path come before the program, so the
  // game's own arguments stay last and unchanged.
  EXPECT_EQ(command->argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "--capture-output",
                                    "/run/kivo-game-1", "/games/brakka/Brakka.exe", "-token=t", "--user=ana"}));
  // In Wine's notation n,b tries the native DLL first and the builtin one after it.
  EXPECT_EQ(value_of(command->env, "WINEDLLOVERRIDES"), "d3d9=n,b");
  EXPECT_EQ(value_of(command->env, "WINEPREFIX"), "/home/ana/.wine");
  EXPECT_EQ(value_of(command->env, "BRK_USER"), "ana");
}

TEST(GameStartCommand, LaunchScriptRunsThroughCmdAndRefusesWhatCmdWouldActOn) {
  GameStartRequest script{"/games/brakka/bin/game.cmd", "/games/brakka/bin", {"-user=a&b", "x y"}, {}};
  auto command = game_start_command(script, ProgramKind::WindowsScript, &kRoad, "/run/r");
  ASSERT_TRUE(command);
  // The script is passed by its bare name, which works because the request's working folder is the
  // script's own. A lone & and a blank are accepted and arrive unchanged.
  EXPECT_EQ(command->argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "/run/r", "cmd", "/c",
                                    "game.cmd", "-user=a&b", "x y"}));
  // cmd expands %NAME% even inside quotes, a quote character can end the quoting so that a
  // following & starts another command, and a line end cuts the command short. Such arguments make
  // the whole start fail rather than being altered.
  for (const char* unsafe : {"-user=%PATH%", "-user=a\"&calc&\"", "-user=a\nb"}) {
    script.args = {unsafe};
    EXPECT_FALSE(game_start_command(script, ProgramKind::WindowsScript, &kRoad, "/run/r")) << unsafe;
  }
}

// GameMode and MangoHud go in front, gamemoderun outermost; what follows them is the command as it is
// without them, with the same environment.
TEST(GameStartCommand, WrappersGoInFrontAndChangeNothingElse) {
  const Strings wrappers{"/usr/games/gamemoderun", "/usr/bin/mangohud"};
  for (auto kind : {ProgramKind::Native, ProgramKind::WindowsProgram}) {
    auto plain = game_start_command(kGame, kind, &kRoad, "/run/r");
    auto wrapped = game_start_command(kGame, kind, &kRoad, "/run/r", wrappers);
    ASSERT_TRUE(plain && wrapped);
    Strings expected = wrappers;
    expected.insert(expected.end(), plain->argv.begin(), plain->argv.end());
    EXPECT_EQ(wrapped->argv, expected);
    EXPECT_EQ(wrapped->env, plain->env);
    EXPECT_EQ(wrapped->working_dir, plain->working_dir);
  }
}

TEST(GameStartCommand, OnlyTheToolsAskedForAndInstalledWrapTheGame) {
  testing::TempDir dir;
  for (const char* tool : {"gamemoderun", "mangohud"}) {
    testing::write_text(dir / tool, "#!/bin/sh\nexec \"$@\"\n");
    std::filesystem::permissions(dir / tool, std::filesystem::perms::owner_all);
  }
  testing::TestEnvironment env(dir.path());
  // A folder that does not exist comes first, so the search has to go on past it.
  env.set("PATH", "/nonexistent:" + dir.path().string());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
  const auto game_mode = (dir / "gamemoderun").string(), mango_hud = (dir / "mangohud").string();
  EXPECT_EQ(wrapper_programs({true, true}, env.lookup()), (Strings{game_mode, mango_hud}));
  EXPECT_EQ(wrapper_programs({false, true}, env.lookup()), (Strings{mango_hud}));
  EXPECT_EQ(wrapper_programs({false, false}, env.lookup()), Strings{});
  // A tool that was asked for but is not installed is dropped, and the other one is still used.
  std::filesystem::remove(dir / "gamemoderun");
  EXPECT_EQ(wrapper_programs({true, true}, env.lookup()), (Strings{mango_hud}));
  // GameMode reaches its daemon over the session bus: without one it is left out.
  testing::write_text(dir / "gamemoderun", "#!/bin/sh\nexec \"$@\"\n");
  std::filesystem::permissions(dir / "gamemoderun", std::filesystem::perms::owner_all);
  for (const char* no_bus : {"", "disabled:"}) {
    env.set("DBUS_SESSION_BUS_ADDRESS", no_bus);
    EXPECT_EQ(wrapper_programs({true, true}, env.lookup()), (Strings{mango_hud})) << no_bus;
  }
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(wrapper_programs({true, false}, env.lookup()), Strings{});
  // This folder is never created, so MangoHud is now asked for but cannot be found.
  env.set("PATH", (dir / "empty").string());
  EXPECT_EQ(wrapper_programs({true, true}, env.lookup()), Strings{});
}

// A relative entry (".", the empty entry, or any other) names another folder for every working folder,
// and the game runs in its own: only absolute entries are searched, and what is found is absolute.
TEST(ProgramSearch, FindsProgramsOnlyInAbsoluteFoldersOfThePath) {
  testing::TempDir dir;
  testing::write_text(dir / "bin/wine", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "bin/wine", std::filesystem::perms::owner_all);
  testing::TestEnvironment env(dir.path());
  // This path does lead to the program from the current folder, so a failed search shows that
  // relative entries are refused, not that the file is missing.
  const auto seen_from_here = std::filesystem::relative(dir / "bin", std::filesystem::current_path()).string();
  for (const std::string& path : {std::string("."), std::string(), seen_from_here, ":" + seen_from_here}) {
    env.set("PATH", path);
    EXPECT_FALSE(find_on_search_path("wine", env.lookup())) << path;
  }
  // The relative and empty entries are skipped without ending the search.
  env.set("PATH", seen_from_here + "::" + (dir / "bin").string());
  EXPECT_EQ(find_on_search_path("wine", env.lookup()), (dir / "bin/wine").string());
}

TEST(GameStartCommand, WaitingAgainNamesTheWindowsProcess) {
  // The two numbers are the pid and creation value from the starter's "started" line. The second
  // is above 2^53, so it must stay an integer all the way to its text; a double would lose digits.
  auto command = wine_attach_command(kRoad, "/run/r2", 288, 134417393791881780u, "/games/brakka");
  EXPECT_EQ(command.argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "--attach", "/run/r2", "288",
                                   "134417393791881780"}));
  EXPECT_EQ(value_of(command.env, "WINEPREFIX"), "/home/ana/.wine");
}

}  // namespace
}  // namespace kivo
