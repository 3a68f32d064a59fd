// Sign Out in the real window with the real page, on a loaded machine (busy loops beside the launcher):
// right after an install, and again right after the game page's own check, the sign-in screen comes
// back, the remembered session is gone from the disk and from the core, and a second press does no
// harm. Screenshots of the sign-in screen it leads to, at both window sizes, land in the build folder.
#include <unistd.h>

#include <filesystem>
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

const std::string kSignInHeading = "//h1[normalize-space()='Sign in']";

// Waits (bounded) until `done` holds.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

TEST(WindowSignOut, ShowsTheSignInScreenAndForgetsTheSessionUnderLoad) {
  DesktopSession d;
  devservice::DevService service;
  auto data = d.dir() / "service";
  auto serving = service.start({.data_dir = data, .https = false, .password_iterations = 1000});
  ASSERT_TRUE(serving) << serving.error().message();
  service.add_fault({.path_pattern = "/client/*", .bytes_per_second = 512 * 1024});
  auto password = read_text(data / "demo-password.txt");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  // Busy loops beside the launcher, which end with this test however it ends.
  std::vector<std::unique_ptr<Child>> load;
  const auto busy = fmt::format("while kill -0 {} 2>/dev/null; do :; done", ::getpid());
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
    load.push_back(std::make_unique<Child>(std::vector<std::string>{"timeout", "600", "sh", "-c", busy}, d.env(), d.dir() / "load.log"));

  WebDriverSession page(d, kLauncher, {{"KIVO_DEPLOY_CONFIG", service.deploy_file().string()}});
  ASSERT_TRUE(page.ok()) << page.failure();
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u);
  const auto session_file = d.dir() / "config/com.kivo.client/session.bin";
  // What the core holds, asked through the page's own message handler.
  auto core_session = [&] {
    return page.run_async("window.webkit.messageHandlers.kivo.postMessage(arguments[0])"
                          ".then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));",
                          {{"type", "invoke"}, {"command", "auth_restore"}});
  };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    ASSERT_TRUE(page.appears(kSignInHeading, 30s)) << page.last_error();
    ASSERT_TRUE(page.type("//input[@placeholder='Username or email']", "demo", 5s)) << page.last_error();
    ASSERT_TRUE(page.type("//input[@autocomplete='current-password']", password, 5s)) << page.last_error();
    ASSERT_TRUE(page.click(button("Sign in"), 5s)) << page.last_error();
    // The main screen (the welcome on the splash before it lasts only a moment).
    ASSERT_TRUE(page.appears("//button[@aria-label='Sign Out']", 30s)) << page.last_error();
    if (round == 1) {
      ASSERT_TRUE(press_install_until_downloading(page)) << page.last_error();
      EXPECT_TRUE(page.appears(showing("Brakka is updated and ready to play!"), 120s)) << page.last_error();
    }
    ASSERT_TRUE(page.appears(button("Play"), 60s)) << page.last_error();
    ASSERT_TRUE(std::filesystem::exists(session_file)) << "Stay signed in remembers the session";

    // As a person does it, with the pointer: onto the side bar, which widens, then twice on Sign Out, as
    // an impatient person presses it (the second press lands on whatever is there by then).
    d.run(fmt::format("xdotool mousemove --window {} 30 400", window));
    std::this_thread::sleep_for(400ms);
    auto centre = page.run_async("const r = document.querySelector(\"button[aria-label='Sign Out']\").getBoundingClientRect();"
                                 "done([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]);");
    ASSERT_TRUE(centre.is_array()) << centre.dump();
    d.run(fmt::format("xdotool mousemove --window {} {} {} click --repeat 2 --delay 150 1", window, centre[0].get<int>(),
                      centre[1].get<int>()));
    EXPECT_TRUE(page.appears(kSignInHeading, 10s)) << page.last_error();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(session_file); }, 10s)) << "session.bin is still there";
    EXPECT_EQ(core_session(), Json::parse(R"({"ok":true,"value":null})"));
    if (round == 1) {
      std::this_thread::sleep_for(700ms);  // the form fades in over the splash
      EXPECT_TRUE(save_screenshot(d, window, kShots / "sign-out-01-sign-in-1280.png"));
      d.run(fmt::format("xdotool windowsize --sync {} 1024 576", window));
      std::this_thread::sleep_for(500ms);
      EXPECT_TRUE(save_screenshot(d, window, kShots / "sign-out-02-sign-in-1024.png"));
      d.run(fmt::format("xdotool windowsize --sync {} 1280 720", window));
    }
  }
}

}  // namespace
}  // namespace kivo::testing
