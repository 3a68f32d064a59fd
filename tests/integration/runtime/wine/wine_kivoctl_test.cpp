#include <regex>

#include "integration/auth/service_fixture.hpp"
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
  EXPECT_TRUE(std::regex_search(run.out, std::regex("exited after [345]s \\(exit code 0\\)\n"))) << run.out;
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
  EXPECT_NE(run.out.find("crashed after 0s (exit code -1073741819): Game crashed with Access Violation (0xC0000005)."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("--- log tail ---\n[Wine crash report]\nUnhandled exception: page fault"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace kivo
