// The tray as the desktops players have offer it: none at all (GNOME without an extension), a
// StatusNotifierWatcher with no host to draw the items, and a real host from Debian
// (status-notifier-watcher with gtk-sni-tray-standalone). The launcher never leaves an invisible window:
// without a host it minimizes, and the first time it goes away one notification (Debian's dunst) says it
// keeps working. With a host the item shows the logo from its own pixels and says what runs.
#include <regex>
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

TEST(TrayHost, WithoutAHostTheWindowMinimizesAndSaysSoOnceWithAHostItHidesAndTellsWhatRuns) {
  DesktopSession d;
  devservice::DevService service;
  auto serving = service.start({.data_dir = d.dir() / "service", .https = false, .password_iterations = 1000});
  ASSERT_TRUE(serving) << serving.error().message();
  service.add_fault({.path_pattern = "/client/*", .bytes_per_second = 48 * 1024});  // the download outlasts the test
  auto password = read_text(d.dir() / "service/demo-password.txt");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  d.start_service({"dunst"}, "dunst.log");
  ASSERT_TRUE(d.wait_for("dunstctl is-paused", 10s));

  WebDriverSession page(d, kLauncher, {{"KIVO_DEPLOY_CONFIG", service.deploy_file().string()}});
  ASSERT_TRUE(page.ok()) << page.failure();
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u);
  const auto pid = d.run(fmt::format("xdotool getwindowpid {}", window));
  const auto item = fmt::format("org.kde.StatusNotifierItem-{}-1", pid);
  auto invoke = [&](const std::string& command, const Json& args = Json::object()) {
    return page.post({{"type", "invoke"}, {"command", command}, {"args", args}});
  };
  auto item_property = [&](const std::string& name) {
    return d.run(fmt::format("gdbus call --session --dest {} --object-path /StatusNotifierItem --method "
                             "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem {}", item, name));
  };
  auto state = [&] { return d.run(fmt::format("xprop -id {} WM_STATE", window)); };
  auto minimized = [&] { return d.wait_for(fmt::format("xprop -id {} WM_STATE | grep -q Iconic", window), 10s); };
  auto hidden = [&] {
    return d.wait_for(fmt::format("xwininfo -id {} | grep -q IsUnMapped && ! xprop -id {} WM_STATE | grep -q Iconic", window, window), 10s);
  };
  auto shown = [&] { return d.wait_for(fmt::format("xwininfo -id {} | grep -q IsViewable", window), 10s); };
  auto activate_item = [&] {
    d.run(fmt::format("gdbus call --session --dest {} --object-path /StatusNotifierItem --method "
                      "org.kde.StatusNotifierItem.Activate 0 0", item));
  };
  auto notices_seen = [&] { return std::stoi(d.run("dunstctl count displayed")) + std::stoi(d.run("dunstctl count history")); };

  ASSERT_EQ(invoke("auth_login", {{"login", "demo"}, {"password", password}, {"remember", false}}).value("ok", false), true);
  ASSERT_EQ(invoke("patcher_get_manifest").value("ok", false), true);
  page.run_async("window.webkit.messageHandlers.kivo.postMessage(arguments[0]); done(null);",
                 {{"type", "invoke"}, {"command", "download_game"}, {"args", {{"gameId", "brakka"}}}});

  // No watcher, a download running: the close minimizes; one notification says the launcher keeps
  // working, and activating it brings the window back.
  ASSERT_TRUE(d.wait_for(fmt::format("xdotool search --name '^Kivo Client$' | grep -qx {}", window), 5s));
  page.post({{"type", "window"}, {"op", "close"}});
  EXPECT_TRUE(minimized()) << state();
  ASSERT_TRUE(d.wait_for("test \"$(dunstctl count displayed)\" = 1", 10s)) << d.run("cat " + (d.dir() / "dunst.log").string());
  d.run("dunstctl action 0");
  EXPECT_TRUE(shown());
  d.run("dunstctl close-all");
  EXPECT_NE(d.run("dunstctl history").find("\"Kivo Client keeps working, minimized to the taskbar.\""), std::string::npos);

  // A watcher, but no host draws the items: the title bar's tray button minimizes too, and says
  // nothing the second time.
  d.start_tray_watcher();
  ASSERT_TRUE(d.wait_for(fmt::format("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                                     "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                                     "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | grep -q {}", item),
                         10s));
  invoke("minimize_to_tray");
  EXPECT_TRUE(minimized()) << state();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(notices_seen(), 1);
  activate_item();
  EXPECT_TRUE(shown());

  // A host: the tray's hide, the button and the close hide the window; the item brings it back.
  ASSERT_TRUE(d.start_tray_host());
  std::this_thread::sleep_for(500ms);  // the launcher hears of the host
  for (const auto& send_away : std::vector<std::function<void()>>{
           [&] { invoke("minimize_to_tray"); },
           [&] { page.post({{"type", "window"}, {"op", "close"}}); },
           [&] { d.run(fmt::format("gdbus call --session --dest {} --object-path /MenuBar --method com.canonical.dbusmenu.Event -- 2 clicked '<0>' 0", item)); }}) {
    send_away();
    EXPECT_TRUE(hidden()) << state();
    activate_item();
    EXPECT_TRUE(shown());
  }
  EXPECT_EQ(notices_seen(), 1) << "the notice is told once";

  // The logo in pixels, at every size a host may want: 16 x 16 first, four bytes a pixel.
  auto pixmaps = item_property("IconPixmap");
  EXPECT_NE(pixmaps.find("(16, 16, [byte 0x"), std::string::npos) << pixmaps.substr(0, 200);
  EXPECT_NE(pixmaps.find("(64, 64, "), std::string::npos);
  // What runs, under the title the tray always had.
  static const std::regex downloading("'Kivo Client \u2014 Brakka', 'Downloading Brakka \u00b7 \\d+%'");
  std::string tooltip;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    tooltip = item_property("ToolTip");
    if (std::regex_search(tooltip, downloading)) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(std::regex_search(tooltip, downloading)) << tooltip;
  // The host draws the item at the bottom of the screen: a picture for a person to look at.
  std::filesystem::create_directories(kShots);
  d.run(fmt::format("import -window root '{}/b.png' && convert '{}/b.png' -crop 240x30+0+870 +repage -scale 400% '{}'",
                    d.dir().string(), d.dir().string(), (kShots / "tray-host-item.png").string()));
}

}  // namespace
}  // namespace kivo::testing
