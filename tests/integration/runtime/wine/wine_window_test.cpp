// Windows programs with windows, played through kivoctl on a desktop of the test's own (Xvfb and
// openbox): Wine's own winemine.exe and notepad.exe packaged as the game, and the demo game. Every test
// has a prefix of its own, so that no Wine session of another test (they run without a display) is ever
// joined. Screenshots land beside the window road's, for a person to look at.
#include <signal.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "e2e/window/desktop_session.hpp"
#include "integration/service_suite.hpp"
#include "platform/linux/wine_prefix.hpp"
#include "support/shell_command.hpp"
#include "wine_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kShots;
using testing::TempDir;

const fs::path kWinePrograms = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// One service for the suite, with the demo game and the player "ana"; every test has a home, a prefix
// and a desktop of its own.
class WineWindow : public testing::ServiceSuite {
 protected:
  static void SetUpTestSuite() {
    start_service(false, true);
    ASSERT_TRUE(service().put_account({.username = "ana", .password = "secret-pass"}));
  }
  void SetUp() override {
    ServiceSuite::SetUp();
    testing::install_demo_game(game);
    ASSERT_EQ(kivoctl("login ana --password-stdin", "2>&1", "", "secret-pass").status, 0);
  }
  void TearDown() override {
    // The prefix's Wine server and desktop end with the test, before its folder goes.
    testing::run_shell("WINEPREFIX='" + prefix.string() + "' wineserver -k 2>/dev/null; WINEPREFIX='" +
                       prefix.string() + "' timeout 30 wineserver -w 2>/dev/null");
  }

  // kivoctl in the test's home, on its desktop and with its prefix, `input` on its standard input;
  // `streams` ends the command line and `env` adds variables ("NAME='value' ").
  testing::ShellRun kivoctl(const std::string& args, const std::string& streams = "2>&1", const std::string& env = "",
                            const std::string& input = "") {
    return testing::run_shell(fmt::format(
        "echo '{8}' | env -i PATH=/usr/bin:/bin HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data' "
        "KIVO_DEPLOY_CONFIG='{1}' DISPLAY='{2}' WINEPREFIX='{3}' {4}'{5}/kivoctl' {6} {7}",
        home.path().string(), service().deploy_file().string(), desktop.env()["DISPLAY"], prefix.string(), env,
        KIVO_BIN_DIR, args, streams, input));
  }
  // Wine's program `name` as the game's Brakka.exe.
  void package_as_game(const std::string& name) {
    fs::copy_file(kWinePrograms / name, game / "Brakka.exe", fs::copy_options::overwrite_existing);
  }
  // `kivoctl launch brakka` on the desktop, in the background; what it says lands in `log`.
  void start_launch(const std::string& switches = "") {
    fs::remove(log);
    kivoctl("launch brakka", "> '" + log.string() + "' 2>&1 &", "BRAKKA_DEMO_SWITCHES='" + switches + "' ");
  }
  // What kivoctl said once the game's end is told (bounded).
  std::string output_at_end(std::chrono::seconds limit = 60s) {
    std::string out;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      out = testing::read_text(log);
      if (out.find("exited after ") != std::string::npos || out.find("error: ") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return out;
  }
  unsigned long game_window(const std::string& title, std::chrono::seconds limit = 60s) {
    return testing::find_window(desktop, title, limit);
  }
  pid_t window_pid(unsigned long window) {
    return static_cast<pid_t>(std::stol("0" + desktop.run("xdotool getwindowpid " + std::to_string(window))));
  }
  // As a player closes it: the window manager's close key, which asks the program to close its window.
  void close_window(unsigned long window) {
    desktop.run("xdotool windowactivate --sync " + std::to_string(window) + " key --clearmodifiers alt+F4");
  }
  void screenshot(unsigned long window, const std::string& name) {
    std::this_thread::sleep_for(500ms);  // a window just mapped may not have painted everything yet
    EXPECT_TRUE(testing::save_screenshot(desktop, window, kShots / (name + ".png"))) << name;
  }
  void screenshot_screen(const std::string& name) {
    std::this_thread::sleep_for(500ms);
    int status = -1;
    desktop.run("import -window root '" + (kShots / (name + ".png")).string() + "'", &status);
    EXPECT_EQ(status, 0) << name;
  }
  // The colour of one pixel of the window as the X server shows it, as RRGGBB.
  std::string pixel(unsigned long window, int x, int y) {
    const auto shot = home.path() / "pixel.png";
    if (!testing::save_screenshot(desktop, window, shot)) return {};
    return desktop.run("convert '" + shot.string() + "' -format '%[hex:p{" + std::to_string(x) + "," +
                       std::to_string(y) + "}]' info:");
  }

  testing::DesktopSession desktop{false};
  TempDir home;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";  // where an install puts it
  fs::path prefix = home.path() / "prefix";
  fs::path log = home.path() / "launch.txt";
};

const std::regex kNormalEnd("exited after \\d+s \\(exit code 0\\)\n");

// The first Play of a new player: the prefix does not exist yet. The launch prepares it, and the game's
// window appears as on every later launch; closing it is a normal end.
TEST_F(WineWindow, FirstLaunchIntoAMissingPrefixShowsTheWindowAndClosingItIsANormalEnd) {
  package_as_game("winemine.exe");
  start_launch();
  const auto window = game_window("^WineMine$", 180s);
  ASSERT_NE(window, 0u) << testing::read_text(log);
  EXPECT_TRUE(fs::exists(prefix / ".update-timestamp"));
  screenshot(window, "wine-winemine-first-launch");
  close_window(window);
  const auto out = output_at_end();
  EXPECT_TRUE(std::regex_search(out, kNormalEnd)) << out;
  EXPECT_EQ(out.find("crashed"), std::string::npos) << out;
  EXPECT_EQ(out.find("no driver could be loaded"), std::string::npos) << out;
}

// An install of a Windows game prepares its missing prefix alongside, and ends only once that is done:
// the first Play after it has nothing left to prepare, and shows the game's window.
TEST_F(WineWindow, AFreshInstallPreparesThePrefixAndTheFirstPlayShowsTheWindow) {
  fs::remove_all(game);
  auto installed = kivoctl("install brakka");
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(wine_prefix_ready(prefix), true) << installed.out;
  start_launch("--run-seconds 60");
  const auto window = game_window("^Brakka 1\\.4\\.6$");
  ASSERT_NE(window, 0u) << testing::read_text(log);
  screenshot(window, "wine-demo-game-after-install");
  close_window(window);
  const auto out = output_at_end();
  EXPECT_NE(out.find("window: drawn with Direct3D 9 by Brakka native d3d9\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, kNormalEnd)) << out;
}

// A game whose Unix process is ended by a signal has no exit code, whatever Wine makes up for it: within
// 7 seconds that is a crash, later a normal end.
TEST_F(WineWindow, AGameEndedByASignalIsToldWithoutAnExitCode) {
  testing::copy_shared_prefix(prefix);
  package_as_game("notepad.exe");
  const std::regex crash("crashed after (\\d+)s \\(no exit code\\): Game process terminated unexpectedly after \\1s\\.\n");
  const std::regex end("exited after \\d+s \\(no exit code\\)\n");
  struct Case {
    int signal;
    std::chrono::seconds after;
    bool crash;
  } cases[] = {{SIGKILL, 0s, true}, {SIGTERM, 0s, true}, {SIGKILL, 8s, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " after " << c.after.count() << " s");
    start_launch();
    const auto window = game_window("Notepad$");
    ASSERT_NE(window, 0u) << testing::read_text(log);
    const pid_t game_pid = window_pid(window);
    ASSERT_GT(game_pid, 0);
    // The whole screen: notepad takes the hand-over arguments for a file to open and asks about it.
    if (&c == &cases[0]) screenshot_screen("wine-notepad");
    std::this_thread::sleep_for(c.after);
    ASSERT_EQ(::kill(game_pid, c.signal), 0);
    const auto out = output_at_end();
    EXPECT_EQ(std::regex_search(out, crash), c.crash) << out;
    EXPECT_EQ(out.find("crashed") != std::string::npos, c.crash) << out;
    EXPECT_TRUE(std::regex_search(out, end)) << out;
    EXPECT_EQ(out.find("exit code 0"), std::string::npos) << out;
  }
}

// The demo game draws its window with Direct3D 9 through the d3d9.dll the renderer switch put in place,
// each library in a colour of its own behind the player's name; closing the window ends it with code 0.
TEST_F(WineWindow, TheDemoGameDrawsItsWindowThroughTheLibraryTheSwitchChose) {
  testing::copy_shared_prefix(prefix);
  struct Case {
    std::string mode;
    std::string library;
    std::string background;
  } cases[] = {{"dxvk", "DXVK stand-in", "3B1F5C"}, {"d3d9", "Brakka native d3d9", "14505A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(kivoctl("renderer brakka " + c.mode).status, 0);
    start_launch("--run-seconds 60");
    const auto window = game_window("^Brakka 1\\.4\\.6$");
    ASSERT_NE(window, 0u) << testing::read_text(log);
    std::string drawn;
    for (int i = 0; i < 100 && drawn != c.background; ++i) {
      drawn = pixel(window, 10, 10);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(drawn, c.background);
    screenshot(window, "wine-demo-game-" + c.mode);
    close_window(window);
    const auto out = output_at_end();
    EXPECT_NE(out.find("window: shown (800x450)\nwindow: drawn with Direct3D 9 by " + c.library + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("signed in as: ana\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Brakka demo closed\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, kNormalEnd)) << out;
  }
}

// In the sandbox the game reaches the display through the X server's socket alone and draws its window
// as outside; closing it is a normal end.
TEST_F(WineWindow, TheDemoGameDrawsItsWindowInTheSandbox) {
  testing::copy_shared_prefix(prefix);
  testing::write_text(home.path() / "config/com.kivo.client/settings.json", R"({"sandboxGame": true, "noNetworkGames": ["brakka"]})");
  start_launch("--run-seconds 60");
  const auto window = game_window("^Brakka 1\\.4\\.6$");
  ASSERT_NE(window, 0u) << testing::read_text(log);
  std::string drawn;
  for (int i = 0; i < 100 && drawn != "14505A"; ++i) {
    drawn = pixel(window, 10, 10);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(drawn, "14505A");
  screenshot(window, "wine-demo-game-sandboxed");
  close_window(window);
  const auto out = output_at_end();
  EXPECT_NE(out.find("window: drawn with Direct3D 9 by Brakka native d3d9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Brakka demo closed\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, kNormalEnd)) << out;
}

}  // namespace
}  // namespace kivo
