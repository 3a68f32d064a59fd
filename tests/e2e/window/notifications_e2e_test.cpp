// Desktop notifications from the real window to a real notification service, Debian's dunst, on the
// window's own session bus (one that starts no service by itself, so the test decides when one runs).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "devservice/dev_service.hpp"
#include "e2e/window/desktop_session.hpp"
#include "e2e/window/webdriver_client.hpp"
#include "support/private_bus.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

// How many events of `name` (with `field` equal to `value`) the probe page has received, once at least
// `count` have arrived (bounded wait).
int events_seen(WebDriverSession& page, const std::string& name, const std::string& field, const std::string& value,
                int count) {
  auto seen = page.run_async(R"JS(
    const [name, field, value, count] = arguments[0];
    const deadline = Date.now() + 60000;
    const look = () => {
      const n = window.kivoProbe.received.filter(([e, p]) => e === name && JSON.stringify(p).includes(`"${field}":"${value}"`)).length;
      n >= count || Date.now() > deadline ? done(n) : setTimeout(look, 50);
    };
    look();)JS",
                             Json::array({name, field, value, count}));
  return seen.is_number() ? seen.get<int>() : -1;
}

TEST(WindowNotifications, JobEndsAndCrashesAwayFromTheWindowReachTheDesktopAndBringItBack) {
  DesktopSession d;
  std::filesystem::create_directories(d.dir() / "notices");
  PrivateBus bus((d.dir() / "notices").string(), false);
  ASSERT_FALSE(bus.address().empty());
  devservice::DevService service;
  ASSERT_TRUE(service.start({.data_dir = d.dir() / "service", .https = false, .password_iterations = 1000}));
  auto password = read_text(d.dir() / "service/demo-password.txt");
  while (!password.empty() && password.back() == '\n') password.pop_back();

  // The page stays while hidden (it is released only after ten minutes), so its events can be read.
  WebDriverSession page(d, kProbe, {{"KIVO_DEPLOY_CONFIG", service.deploy_file().string()},
                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                       {"KIVO_PAGE_RELEASE_MS", "600000"}});
  ASSERT_TRUE(page.ok()) << page.failure();
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u);
  auto invoke = [&](const std::string& command, const Json& args) {
    return page.post({{"type", "invoke"}, {"command", command}, {"args", args}});
  };
  ASSERT_EQ(invoke("auth_login", {{"login", "demo"}, {"password", password}, {"remember", false}}).value("ok", false), true);
  ASSERT_EQ(invoke("patcher_get_manifest", Json::object()).value("ok", false), true);  // the game's name
  const std::string on_bus = fmt::format("export DBUS_SESSION_BUS_ADDRESS='{}'; ", bus.address());
  auto displayed = [&] { return d.run(on_bus + "dunstctl count displayed"); };
  auto hide = [&] {
    invoke("minimize_to_tray", Json::object());
    ASSERT_TRUE(d.wait_for(fmt::format("xwininfo -id {} | grep -q IsUnMapped", window), 10s));
  };
  auto ends_ok = [&](const std::string& command, const Json& args) {
    auto reply = invoke(command, args);
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply.dump();
  };

  // No notification service: an install that ends while hidden shows nothing and nothing fails.
  hide();
  ends_ok("download_game", {{"gameId", "brakka"}});
  auto settings = invoke("settings_get", Json::object());
  ASSERT_EQ(settings.value("ok", false), true) << settings.dump();

  // The installed game becomes one of this machine's own that crashes at once (the page may not name
  // another folder to start).
  const auto exe = std::filesystem::path(settings["value"]["effectiveInstallDir"].get<std::string>()) / "brakka/Brakka.exe";
  ASSERT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
  write_text(exe, "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  int crashes = 0;
  auto crash = [&] {
    invoke("launch_game", {{"gameId", "brakka"}});
    ASSERT_EQ(events_seen(page, "game-process-state", "type", "game_exited", ++crashes), crashes);
  };

  auto env = d.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  Child dunst({"dunst"}, env, d.dir() / "dunst.log");
  ASSERT_TRUE(d.wait_for(on_bus + "dunstctl is-paused", 10s)) << dunst.output();

  // Hidden: the crash is one line on the desktop; activating it brings the window back, on the game's page.
  crash();
  ASSERT_TRUE(d.wait_for(on_bus + "test \"$(dunstctl count displayed)\" = 1", 10s)) << dunst.output();
  d.run(on_bus + "dunstctl action 0");
  EXPECT_EQ(events_seen(page, "show-game", "game_id", "brakka", 1), 1);
  EXPECT_TRUE(d.wait_for(fmt::format("xwininfo -id {} | grep -q IsViewable", window), 10s));
  EXPECT_TRUE(d.wait_for(fmt::format("test \"$(xdotool getactivewindow)\" = {}", window), 10s));

  // Focused: the page says it already.
  d.run(on_bus + "dunstctl close-all");
  crash();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(displayed(), "0");

  // Hidden again: a repair that ends (the crashing program is replaced by the catalogue's).
  hide();
  ends_ok("verify_game_files", {{"gameId", "brakka"}, {"forceRepair", true}});
  ends_ok("download_game", {{"gameId", "brakka"}});
  ASSERT_TRUE(d.wait_for(on_bus + "test \"$(dunstctl count displayed)\" = 1", 10s)) << dunst.output();

  d.run(on_bus + "dunstctl close-all");
  const auto history = d.run(on_bus + "dunstctl history");
  EXPECT_NE(history.find("\"Brakka crashed. Open Kivo Client to see why.\""), std::string::npos) << history;
  EXPECT_NE(history.find("\"Brakka is ready to play.\""), std::string::npos) << history;
  EXPECT_NE(history.find("\"Kivo Client\""), std::string::npos) << history;  // the application's name
  EXPECT_EQ(d.run(on_bus + "dunstctl count history"), "2");
}

}  // namespace
}  // namespace kivo::testing
