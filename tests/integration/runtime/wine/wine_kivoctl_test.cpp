#include <algorithm>
#include <regex>
#include <thread>

#include "integration/auth/service_fixture.hpp"
#include "support/private_bus.hpp"
#include "support/run_time_text.hpp"
#include "wine_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::TempDir;

// The terminal road: kivoctl signs in against the service and starts the demo game through Wine in the
// shared prefix; the game's own output comes through on kivoctl's.
class WineKivoctl : public AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    testing::install_demo_game(game);
    ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  }
  testing::ShellRun kivoctl(const std::string& args, const std::string& switches = "--run-seconds 0") {
    return kivoctl_in(home, args, "secret-pass\n", "2>&1",
                      "WINEPREFIX='" + testing::shared_wine_prefix().string() + "' BRAKKA_DEMO_SWITCHES='" + switches + "' ");
  }
  TempDir home;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";
};

// A normal end after a few seconds is no crash; the hand-over (arguments, environment, identity file)
// reached the Windows program, and the session files are gone after its end.
TEST_F(WineKivoctl, HandOverReachesTheWindowsProgram) {
  auto run = kivoctl("launch brakka --server 10.1.2.3", "--run-seconds 3");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"starting brakka\n", "running (pid ", "Brakka demo 1.4.6\n", "d3d9: Brakka native d3d9 (Z:",
                           "signed in as: ana\nidentity file: ana\ntoken: handed over (", "server: PC-PH at ",
                           "Brakka demo finished after 3 s\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // The run is counted in whole seconds from the moment the starter reports the program running, which on
  // a busy machine comes a little after the program's own start: a 3 s run may count as 2.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("exited after [2-5]s \\(exit code 0\\)\n"))) << run.out;
  EXPECT_EQ(run.out.find("crashed"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
  EXPECT_FALSE(fs::exists(game / "client/.kivo-sso-session.json"));
  EXPECT_EQ(kivoctl("ps").out, "");
}

// Which d3d9.dll the program loads follows the renderer switch: the DXVK build, the native one, and
// Wine's own when the folder has none left.
TEST_F(WineKivoctl, RendererSwitchDecidesWhichLibraryTheGameLoads) {
  struct Step {
    std::string mode;
    std::string loaded;
  } steps[] = {{"dxvk", "d3d9: DXVK stand-in ("}, {"d3d9", "d3d9: Brakka native d3d9 ("},
               {"vulkan", "d3d9: DXVK stand-in ("}};
  for (const auto& step : steps) {
    EXPECT_EQ(kivoctl("renderer brakka " + step.mode).status, 0);
    auto run = kivoctl("launch brakka");
    EXPECT_NE(run.out.find(step.loaded), std::string::npos) << step.mode << "\n" << run.out;
  }
  // With no native copy kept, switching back to Direct3D 9 removes the DXVK library: Wine's own is used.
  fs::remove(game / "client/x64/d3d9.dll.compat_bak");
  EXPECT_EQ(kivoctl("renderer brakka d3d9").status, 0);
  EXPECT_FALSE(fs::exists(game / "client/x64/d3d9.dll"));
  auto run = kivoctl("launch brakka");
  EXPECT_NE(run.out.find("d3d9: Wine's own\n"), std::string::npos) << run.out;
}

// A crash through the terminal: the full exit code, the summary and Wine's report in the log tail.
TEST_F(WineKivoctl, CrashShowsTheFullCodeAndWinesReport) {
  auto run = kivoctl("launch brakka", "--crash --run-seconds 0");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(testing::any_run_time(run.out).find("crashed after Ns (exit code -1073741819): Game crashed with Access Violation (0xC0000005)."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("--- log tail ---\n[Wine crash report]\nUnhandled exception: page fault"), std::string::npos)
      << run.out;
}

// The lines in which the demo game says what it was handed (who, the identity file, the token's length,
// the server) and which d3d9.dll it loaded.
std::vector<std::string> handed_over(const std::string& out) {
  std::vector<std::string> lines;
  const std::regex line("(d3d9|signed in as|identity file|token|server): [^\n]*");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) lines.push_back(it->str());
  return lines;
}

// GameMode and MangoHud, asked for in the settings: installed, Wine runs behind them (its environment
// holds their preloads and MangoHud's switch); not installed, the settings offer neither and the start is
// the plain one; GameMode without a session bus to reach its daemon is left out. Either way the game is
// handed the same.
TEST_F(WineKivoctl, GameModeAndMangoHudWrapTheGameWhenInstalled) {
  testing::write_text(home.path() / "config/com.kivo.client/settings.json", R"({"useGameMode": true, "showMangoHud": true})");
  TempDir bus_folder;
  testing::PrivateBus bus(bus_folder.path().string(), false);  // no GameMode daemon starts on it
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    std::string name;
    std::string env;
    bool game_mode, mango_hud;
  } cases[] = {{"installed", "PATH=/usr/games:/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' ", true, true},
               {"no session bus", "PATH=/usr/games:/usr/bin:/bin ", false, true},
               {"not installed", "PATH=/nonexistent WINE=/usr/bin/wine ", false, false}};
  std::vector<std::string> first_handed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = parse_json(kivoctl_in(home, "call settings_get", "", "2>/dev/null", c.env).out);
    EXPECT_EQ(view["gameModeInstalled"], c.game_mode);
    EXPECT_EQ(view["mangoHudInstalled"], c.mango_hud);

    const auto log = home.path() / "launch.txt";
    std::filesystem::remove(log);
    kivoctl_in(home, "launch brakka", "", "> '" + log.string() + "' 2>&1 &",
               c.env + "WINEPREFIX='" + testing::shared_wine_prefix().string() + "' BRAKKA_DEMO_SWITCHES='--run-seconds 3' ");
    const pid_t pid = testing::launched_pid(log);
    ASSERT_NE(pid, 0) << testing::read_text(log);
    std::string environment = "\n" + testing::read_text("/proc/" + std::to_string(pid) + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    const auto out = testing::launch_log_once(log, std::regex("exited after"));
    EXPECT_TRUE(std::regex_search(out, std::regex("exited after [2-5]s \\(exit code 0\\)\n"))) << out;
    EXPECT_NE(environment.find("\nWINEPREFIX="), std::string::npos) << environment;  // the watched process is Wine's
    EXPECT_EQ(environment.find("libgamemodeauto.so.0") != std::string::npos, c.game_mode) << environment;
    EXPECT_EQ(environment.find("libMangoHud.so") != std::string::npos, c.mango_hud) << environment;
    EXPECT_EQ(environment.find("\nMANGOHUD=1\n") != std::string::npos, c.mango_hud) << environment;
    if (c.game_mode && c.mango_hud) {  // gamemoderun outermost: its library first, MangoHud's after it
      EXPECT_TRUE(std::regex_search(environment, std::regex("\nLD_PRELOAD=libgamemodeauto\\.so\\.0:[^\n]*libMangoHud\\.so\n")))
          << environment;
    }

    const auto handed = handed_over(out);
    EXPECT_EQ(handed.size(), 5u) << out;
    if (first_handed.empty()) first_handed = handed;
    else EXPECT_EQ(handed, first_handed);
  }
}

}  // namespace
}  // namespace kivo
