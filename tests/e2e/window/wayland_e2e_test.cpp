// The launcher on Wayland (GDK_BACKEND=wayland) under Debian's weston: drawing into Xvfb, where xdotool
// is the player's mouse and keyboard, and headless, a compositor without a seat. xdg-shell cannot
// unminimize, so a minimized window must still come back: on a second start, from a notification, and
// when a game started with "minimize on launch" ends.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "e2e/window/desktop_session.hpp"
#include "e2e/window/webdriver_client.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

struct Point {
  int x = 0, y = 0;
};

// GLib and GTK report misuse as CRITICAL or WARNING lines.
std::string complaints(const std::string& log) {
  std::string found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos) found += line + "\n";
  return found;
}

// The real launcher under weston on Xvfb, driven by WebKitWebDriver. A Wayland client does not know
// where its window is; the page does, relative to itself, where the pointer is: moving the pointer to
// the middle of the screen, which any placement of the window covers, tells the window's origin, and
// whether the window is there at all.
class WaylandWindow : public ::testing::Test {
 protected:
  static constexpr Point kMiddle{800, 470};

  void SetUp() override {
    auto serving = service_.start({.data_dir = desktop_.dir() / "service", .https = false, .password_iterations = 1000});
    ASSERT_TRUE(serving) << serving.error().message();
    password_ = read_text(desktop_.dir() / "service/demo-password.txt");
    while (!password_.empty() && password_.back() == '\n') password_.pop_back();
    page_ = std::make_unique<WebDriverSession>(desktop_, kLauncher, launcher_env());
    ASSERT_TRUE(page_->ok()) << page_->failure();
    ASSERT_TRUE(page_->appears("//h1[normalize-space()='Sign in']", 30s)) << page_->last_error();
  }

  std::map<std::string, std::string> launcher_env() const { return {{"KIVO_DEPLOY_CONFIG", service_.deploy_file().string()}}; }

  void pointer_to(Point p) {
    desktop_.run(fmt::format("xdotool mousemove {} {} && sleep 0.05 && xdotool mousemove {} {}", p.x - 3, p.y, p.x, p.y));
  }

  // Where the page saw the pointer at `p` (in the page's own pixels), or nothing when no pointer event
  // reached it: the window does not cover `p`.
  std::optional<Point> page_sees_pointer_at(Point p) {
    page_->run_async("window.__pointer = null; window.__onPointer = (e) => (window.__pointer = [e.clientX, e.clientY]);"
                     "window.addEventListener('mousemove', window.__onPointer, true); done(null);");
    pointer_to(p);
    auto seen = page_->run_async("setTimeout(() => { window.removeEventListener('mousemove', window.__onPointer, true);"
                                 "done(window.__pointer); }, 400);");
    if (!seen.is_array() || seen.size() != 2) return std::nullopt;
    return Point{p.x - seen[0].get<int>(), p.y - seen[1].get<int>()};
  }
  std::optional<Point> origin() { return page_sees_pointer_at(kMiddle); }
  bool on_screen(bool expected) {
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;)
      if (origin().has_value() == expected) return true;
    return false;
  }
  int inner_width() { return page_->run_async("done(window.innerWidth)").get<int>(); }

  void drag(Point from, Point by) {
    std::string steps = fmt::format("xdotool mousemove {} {} && sleep 0.1 && xdotool mousedown 1", from.x, from.y);
    for (int i = 1; i <= 10; ++i) steps += fmt::format(" && xdotool mousemove {} {} && sleep 0.03", from.x + by.x * i / 10, from.y + by.y * i / 10);
    desktop_.run(steps + " && sleep 0.2 && xdotool mouseup 1");
  }
  void double_click(Point at) {
    pointer_to(at);
    desktop_.run("xdotool click --repeat 2 --delay 80 1");
  }
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return page_->post({{"type", "invoke"}, {"command", command}, {"args", args}});
  }
  void shot(const std::string& name) {
    std::filesystem::create_directories(kShots);
    EXPECT_TRUE(save_screenshot(desktop_, std::stoul(desktop_.run("xdotool search --class weston | head -1")), kShots / (name + ".png")));
  }
  std::string launcher_log() { return read_text(desktop_.dir() / "webdriver.log"); }

  DesktopSession desktop_{true, Compositor::WestonOnXvfb};
  devservice::DevService service_;
  std::string password_;
  std::unique_ptr<WebDriverSession> page_;
};

TEST_F(WaylandWindow, KeyboardMoveResizeAndMaximizeWork) {
  auto start = origin();
  ASSERT_TRUE(start) << "the window does not cover the middle of the screen";

  // Keyboard: the user-name field takes what is typed.
  auto field = page_->run_async("const r = document.getElementById('signin-user').getBoundingClientRect(); done([r.x + r.width / 2, r.y + r.height / 2]);");
  pointer_to({start->x + field[0].get<int>(), start->y + field[1].get<int>()});
  desktop_.run("xdotool click 1 && sleep 0.2 && xdotool type --delay 40 demo");
  EXPECT_EQ(page_->run_async("done(document.getElementById('signin-user').value)"), "demo");

  // Moving: the title bar drags the window by as much as the pointer moved.
  const Point by{start->x > 150 ? -120 : 120, start->y > 110 ? -50 : 50};
  drag({start->x + 600, start->y + 18}, by);
  auto moved = origin();
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->x - start->x, by.x, 12);
  EXPECT_NEAR(moved->y - start->y, by.y, 12);

  // Resizing from the bottom-right border, inwards.
  const int width = inner_width();
  drag({moved->x + width - 2, moved->y + page_->run_async("done(window.innerHeight)").get<int>() - 2}, {-80, -40});
  for (int i = 0; i < 50 && inner_width() == width; ++i) std::this_thread::sleep_for(100ms);
  const int narrower = inner_width();
  EXPECT_LT(narrower, width - 40);
  EXPECT_GE(narrower, 1024);

  // Maximizing from the title bar, and back.
  double_click({moved->x + 600, moved->y + 18});
  for (int i = 0; i < 50 && inner_width() != 1600; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inner_width(), 1600);
  shot("wayland-01-maximized");
  auto top = origin();
  ASSERT_TRUE(top);
  double_click({top->x + 600, top->y + 18});
  for (int i = 0; i < 50 && inner_width() == 1600; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inner_width(), narrower);
  EXPECT_EQ(complaints(launcher_log()), "");
}

TEST_F(WaylandWindow, AMinimizedWindowComesBackOnASecondStartFromANoticeAndWhenTheGameEnds) {
  ASSERT_TRUE(on_screen(true));
  page_->post({{"type", "window"}, {"op", "minimize"}});
  ASSERT_TRUE(on_screen(false)) << "minimize did nothing";
  shot("wayland-02-minimized");

  // A second start hands over and ends; the first window comes back.
  auto env = desktop_.env();
  for (const auto& [k, v] : launcher_env()) env[k] = v;
  Child second({kLauncher}, env, desktop_.dir() / "second.log");
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  EXPECT_TRUE(on_screen(true));
  shot("wayland-03-back-on-second-start");

  // No tray here: the title bar's tray button minimizes, and the notice that says so brings it back.
  desktop_.start_service({"dunst"}, "dunst.log");
  ASSERT_TRUE(desktop_.wait_for("dunstctl is-paused", 10s));
  invoke("minimize_to_tray");
  ASSERT_TRUE(on_screen(false));
  ASSERT_TRUE(desktop_.wait_for("test \"$(dunstctl count displayed)\" = 1", 10s));
  desktop_.run("dunstctl action 0");
  EXPECT_TRUE(on_screen(true));

  // A game started with "minimize on launch": the window goes while it runs and comes back after.
  ASSERT_EQ(invoke("auth_login", {{"login", "demo"}, {"password", password_}, {"remember", false}}).value("ok", false), true);
  ASSERT_EQ(invoke("patcher_get_manifest").value("ok", false), true);
  auto installed = invoke("download_game", {{"gameId", "brakka"}});
  ASSERT_EQ(installed.value("ok", false), true) << installed.dump();
  auto settings = invoke("settings_get");
  const auto exe = std::filesystem::path(settings["value"]["effectiveInstallDir"].get<std::string>()) / "brakka/Brakka.exe";
  write_text(exe, "#!/bin/sh\nsleep 3\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  ASSERT_EQ(invoke("settings_update", {{"settings", {{"installDir", nullptr}, {"launchBehavior", "minimize_on_launch"}}}}).value("ok", false), true);
  ASSERT_EQ(invoke("launch_game", {{"gameId", "brakka"}}).value("ok", false), true);
  EXPECT_TRUE(on_screen(false)) << "the launch did not minimize";
  EXPECT_TRUE(on_screen(true)) << "the game's end did not bring the window back";
  EXPECT_EQ(complaints(launcher_log()), "");
}

// Without a seat GTK and the web engine themselves complain (gdk_seat_get_keyboard and the like, from
// the web process too): only what the player can see is checked here.
TEST(WaylandHeadless, SingleInstanceOnACompositorWithoutASeat) {
  DesktopSession d(true, Compositor::WestonHeadless);
  Child first({kProbe}, d.env(), d.dir() / "first.log");
  ASSERT_TRUE(d.wait_for(fmt::format("gdbus call --session --dest org.freedesktop.DBus --object-path / --method "
                                     "org.freedesktop.DBus.NameHasOwner com.kivo.client | grep -q true"),
                         30s))
      << first.output();
  Child second({kProbe}, d.env(), d.dir() / "second.log");
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  EXPECT_FALSE(first.wait_exit(500ms)) << first.output();
}

}  // namespace
}  // namespace kivo::testing
