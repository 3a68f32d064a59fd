/*
 * Checks the command lines and environment built for starting a game, without running anything. A
 * native program is run directly; a Windows program or script goes through Wine and the starter
 * executable named in the shared kRoad, with the prefix passed on in the environment. Attaching to
 * a process already running uses the same road.
 */
#include "platform/linux/start_command.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Strings = std::vector<std::string>;

// Takes the first entry with the name; nullopt means the variable is not among the changes.
std::optional<std::string> value_of(const EnvChanges& env, const std::string& name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return std::nullopt;
}

const WineRoad kRoad{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "/home/ana/.wine"};
const GameStartRequest kGame{"/games/brakka/Brakka.exe", "/games/brakka", {"-token=t", "--user=ana"}, {{"BRK_USER", "ana"}}};

TEST(GameStartCommand, NativeProgramsRunAsTheyAre) {
  // A native start uses no road, so null is valid here.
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
  EXPECT_EQ(command->argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "--capture-output",
                                    "/run/kivo-game-1", "/games/brakka/Brakka.exe", "-token=t", "--user=ana"}));
  EXPECT_EQ(value_of(command->env, "WINEDLLOVERRIDES"), "d3d9=n,b");
  EXPECT_EQ(value_of(command->env, "WINEPREFIX"), "/home/ana/.wine");
  EXPECT_EQ(value_of(command->env, "BRK_USER"), "ana");
}

TEST(GameStartCommand, LaunchScriptRunsThroughCmdAndRefusesWhatCmdWouldActOn) {
  GameStartRequest script{"/games/brakka/bin/game.cmd", "/games/brakka/bin", {"-user=a&b", "x y"}, {}};
  auto command = game_start_command(script, ProgramKind::WindowsScript, &kRoad, "/run/r");
  ASSERT_TRUE(command);
  // Only the script's file name is passed, not its folder, and the --capture-output option of the
  // program case is absent.
  EXPECT_EQ(command->argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "/run/r", "cmd", "/c",
                                    "game.cmd", "-user=a&b", "x y"}));
  // An ampersand alone passed above; a percent sign, a double quote or a line break makes the
  // whole start fail, since cmd treats these as syntax.
  for (const char* unsafe : {"-user=%PATH%", "-user=a\"&calc&\"", "-user=a\nb"}) {
    script.args = {unsafe};
    EXPECT_FALSE(game_start_command(script, ProgramKind::WindowsScript, &kRoad, "/run/r")) << unsafe;
  }
}

TEST(GameStartCommand, WaitingAgainNamesTheWindowsProcess) {
  auto command = wine_attach_command(kRoad, "/run/r2", 288, 134417393791881780u, "/games/brakka");
  // Both numbers must arrive as exact decimal text; the second does not fit in 32 bits.
  EXPECT_EQ(command.argv, (Strings{"/usr/bin/wine", "/data/wine/kivo-game-starter-ab.exe", "--attach", "/run/r2", "288",
                                   "134417393791881780"}));
  EXPECT_EQ(value_of(command.env, "WINEPREFIX"), "/home/ana/.wine");
}

}  // namespace
}  // namespace kivo
