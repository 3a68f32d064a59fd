// The road a player walks, in the real window with the real page, driven the way a person drives it
// (find, type, click): sign in (a wrong password first), install the demo game from kivo-devservice
// with live progress, play it (the demo game's own window, drawn with Direct3D 9 through Wine, on the
// first launch into a prefix that did not exist) and see it end. A screenshot of the window at every
// screen lands in the build folder so a person can look at what the test saw.
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "e2e/window/desktop_session.hpp"
#include "e2e/window/launcher_page.hpp"
#include "e2e/window/webdriver_client.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

TEST(WindowRoad, SignInInstallWithLiveProgressPlayUntilTheGameEnds) {
  DesktopSession d;
  devservice::DevService service;
  auto data = d.dir() / "service";
  auto serving = service.start({.data_dir = data, .https = false, .password_iterations = 1000});
  ASSERT_TRUE(serving) << serving.error().message();
  // Slow enough that the percentage is seen moving, fast enough for a short test.
  service.add_fault({.path_pattern = "/client/*", .bytes_per_second = 96 * 1024});
  auto password = read_text(data / "demo-password.txt");
  while (!password.empty() && password.back() == '\n') password.pop_back();

  WebDriverSession page(d, kLauncher, {{"KIVO_DEPLOY_CONFIG", service.deploy_file().string()}});
  ASSERT_TRUE(page.ok()) << page.failure();
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u);
  auto shot = [&](const std::string& name) { EXPECT_TRUE(save_screenshot(d, window, kShots / (name + ".png"))) << name; };

  const std::string login = "//input[@placeholder='Username or email']";
  const std::string secret = "//input[@autocomplete='current-password']";
  ASSERT_TRUE(page.appears("//h1[normalize-space()='Sign in']", 20s)) << page.last_error();
  std::this_thread::sleep_for(700ms);  // the sign-in screen fades in over the splash
  shot("01-sign-in");

  ASSERT_TRUE(page.type(login, "demo", 5s)) << page.last_error();
  ASSERT_TRUE(page.type(secret, "wrong-password", 5s)) << page.last_error();
  ASSERT_TRUE(page.click(button("Sign in"), 5s)) << page.last_error();
  EXPECT_TRUE(page.appears("//*[@role='alert'][normalize-space()='Incorrect username or password.']", 20s)) << page.last_error();
  shot("02-wrong-password");

  ASSERT_TRUE(page.clear(secret, 5s)) << page.last_error();
  ASSERT_TRUE(page.type(secret, password, 5s)) << page.last_error();
  ASSERT_TRUE(page.click(button("Sign in"), 5s)) << page.last_error();
  ASSERT_TRUE(page.appears(showing("Welcome, demo"), 20s)) << page.last_error();
  shot("03-welcome");
  // Set in the desktop's interface font, named by the launcher: the family fontconfig gives "system-ui".
  auto family = d.run("fc-match -f '%{family[0]}' system-ui");
  ASSERT_FALSE(family.empty());
  EXPECT_EQ(page.run_async("done(getComputedStyle(document.body).fontFamily)"), "\"" + family + "\", sans-serif");

  ASSERT_TRUE(press_install_until_downloading(page, [&] { shot("04-game-page"); })) << page.last_error();

  // Live progress: the title shows at least two different download percentages before the end.
  const std::regex downloading(R"(Downloading\.\.\. (\d+)%)");
  std::set<int> seen;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    auto title = page.text(kProgressTitle, 1s);
    if (title && std::regex_match(*title, match, downloading)) seen.insert(std::stoi(match[1]));
    if (seen.size() == 2) shot("05-installing");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(seen.size(), 2u) << "the download percentage never moved";

  EXPECT_TRUE(page.appears(showing("Brakka is updated and ready to play!"), 120s)) << page.last_error();
  ASSERT_TRUE(page.appears(button("Play"), 30s)) << page.last_error();
  shot("06-installed");

  ASSERT_TRUE(page.click(button("Play"), 5s)) << page.last_error();
  ASSERT_TRUE(page.appears(button("Playing"), 20s)) << page.last_error();
  shot("07-running");
  const auto game = find_window(d, "^Brakka [0-9.]+$", 30s);
  ASSERT_NE(game, 0u) << "the game's window did not appear";
  std::this_thread::sleep_for(500ms);  // a few frames drawn
  EXPECT_TRUE(save_screenshot(d, game, kShots / "08-game-window.png"));

  // The demo game runs for a few seconds, then the button offers Play again.
  EXPECT_TRUE(page.appears(button("Play"), 30s)) << page.last_error();
  shot("09-game-ended");

  // The diagnostics dialog saves a support file where the player says, through the desktop's chooser.
  ASSERT_TRUE(page.click("(//button[@title='Game Options & Repair'])[last()]", 5s)) << page.last_error();  // not the compact header's
  ASSERT_TRUE(page.click("//*[@role='menuitem'][normalize-space()='Pre-Launch Diagnostics & Fix']", 5s)) << page.last_error();
  ASSERT_TRUE(page.click("//button[normalize-space()='Save support file']", 15s)) << page.last_error();
  auto chooser = find_window(d, "^Save support file$", 15s);
  ASSERT_NE(chooser, 0u);
  const auto file = d.dir() / "kivo-support-brakka.json";
  d.run(fmt::format("xdotool windowactivate --sync {0} && xdotool key ctrl+a && xdotool type --delay 20 '{1}' && xdotool key Return",
                    chooser, file.string()));
  ASSERT_TRUE(page.appears(fmt::format("//*[contains(@class, 'fix-message')][normalize-space()='Support file saved to {}. "
                                       "Nothing was sent anywhere.']", file.string()), 20s))
      << page.last_error();
  EXPECT_LE(std::filesystem::file_size(file), 1u << 20);
  std::this_thread::sleep_for(300ms);
  shot("10-support-file-saved");
  d.run(fmt::format("xdotool windowsize --sync {} 1024 576", window));
  std::this_thread::sleep_for(500ms);
  shot("11-support-file-saved-1024");
}

}  // namespace
}  // namespace kivo::testing
