// The launcher's real window under Xvfb + openbox + a private session bus, driven from outside: X tools
// for the window, the session bus for the tray, WebKitWebDriver for the page.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include "e2e/window/desktop_session.hpp"
#include "e2e/window/webdriver_client.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

// A minimised or hidden window is not IsViewable, and neither is output without a Map State line.
// False therefore doesn't prove that the window still exists.
bool viewable(const DesktopSession& d, unsigned long window) {
  return d.run(fmt::format("xwininfo -id {} | grep 'Map State'", window)).find("IsViewable") != std::string::npos;
}

// Polls every 100 ms for up to 10 seconds, since the window manager maps and unmaps windows
// asynchronously.
bool wait_viewable(const DesktopSession& d, unsigned long window, bool expected) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (viewable(d, window) == expected) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Number of distinct colours in a screenshot of the window: the background alone is one.
int colours_in(const DesktopSession& d, unsigned long window, const std::string& png) {
  // A failed screenshot counts as 0 colours, so a polling caller simply tries again.
  if (!save_screenshot(d, window, png)) return 0;
  auto count = d.run(fmt::format("convert {} -format %k info:", png));
  return count.empty() ? 0 : std::atoi(count.c_str());
}

std::string tray_name(pid_t pid) { return fmt::format("org.kde.StatusNotifierItem-{}-1", pid); }

std::string dbus_call(const DesktopSession& d, const std::string& dest, const std::string& path, const std::string& method,
                      const std::string& args = "") {
  // The double dash ends gdbus's options, so that a negative argument such as the -1 in GetLayout
  // is not taken for one. The line goes through a shell, so arguments with special characters need
  // their own quotes.
  return d.run(fmt::format("gdbus call --session --dest {} --object-path {} --method {} -- {}", dest, path, method, args));
}

// A package host that holds every download open until released, then answers 404.
class StallingHost {
 public:
  StallingHost() {
    // The handler runs on a server thread while release() is called from the test's, hence the
    // atomic flag.
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      while (!released_) std::this_thread::sleep_for(20ms);
      res.status = 404;
    });
    // Binding before the thread starts makes port_ valid as soon as the constructor returns, so
    // url() can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StallingHost() {
    // Release comes first: a handler still waiting would keep the server from finishing, and join
    // would never return.
    release();
    server_.stop();
    thread_.join();
  }
  void release() { released_ = true; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/brakka.zip", port_); }

 private:
  httplib::Server server_;
  std::atomic<bool> released_ = false;
  int port_ = 0;
  std::thread thread_;
};

TEST(WindowE2E, OpensCentredFramelessFocusedAtItsSizeAndPaintsThePage) {
  DesktopSession d;
  Child launcher({kProbe}, d.env(), d.dir() / "launcher.log");
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u) << launcher.output();

  auto geometry = d.run(fmt::format("xwininfo -id {}", window));
  EXPECT_NE(geometry.find("Width: 1280"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 720"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Absolute upper-left X:  160"), std::string::npos) << geometry;  // (1600 - 1280) / 2
  // (900 - 720) / 2, on the same 1600 x 900 screen.
  EXPECT_NE(geometry.find("Absolute upper-left Y:  90"), std::string::npos) << geometry;
  EXPECT_NE(d.run(fmt::format("xprop -id {} WM_NORMAL_HINTS", window)).find("program specified minimum size: 1024 by 576"),
            std::string::npos);
  // Motif hints: flags, functions (no maximize bit 0x10), decorations none.
  auto motif = d.run(fmt::format("xprop -id {} _MOTIF_WM_HINTS", window));
  // 0x3 says that the functions and decorations fields are both set. 0x2e is resize 0x02 + move
  // 0x04 + minimize 0x08 + close 0x20.
  EXPECT_NE(motif.find("= 0x3, 0x2e, 0x0"), std::string::npos) << motif;
  EXPECT_EQ(std::stoul(d.run("xdotool getactivewindow")), window);

  // The page paints over the background: many colours, not one.
  auto shot = d.dir() / "window.png";
  int colours = 0;
  // The page loads after the window appears, so screenshots are repeated, up to 100 times, until
  // one holds at least 20 colours. Each one overwrites the last, which leaves the final picture in
  // shot.
  for (int i = 0; i < 100 && colours < 20; ++i, std::this_thread::sleep_for(100ms)) colours = colours_in(d, window, shot);
  EXPECT_GE(colours, 20) << launcher.output();
  // Setting KIVO_E2E_SCREENSHOT to a path keeps the picture after the test.
  if (const char* keep = getenv("KIVO_E2E_SCREENSHOT")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

TEST(WindowE2E, AtScaleTwoTheWindowFitsTheScreenItsMinimumToo) {
  DesktopSession d;
  auto env = d.env();
  env["GDK_SCALE"] = "2";  // 1600 x 900 pixels are 800 x 450 at this scale: less than the window's own minimum
  Child launcher({kLauncher}, env, d.dir() / "launcher.log");
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u) << launcher.output();
  auto geometry = d.run(fmt::format("xdotool getwindowgeometry --shell {}", window));
  int width = 0, height = 0;
  std::sscanf(geometry.c_str(), "WINDOW=%*[0-9]\nX=%*d\nY=%*d\nWIDTH=%d\nHEIGHT=%d", &width, &height);
  // Both sizes start at 0 and stay there if sscanf does not match, which the upper limits alone
  // would accept.
  EXPECT_GT(width, 0);
  EXPECT_LE(width, 1600) << geometry;
  EXPECT_LE(height, 900) << geometry;
  auto hints = d.run(fmt::format("xprop -id {} WM_NORMAL_HINTS", window));
  // Unreduced, the 1024 x 576 minimum would be 2048 x 1152 pixels at scale 2, larger than the
  // screen. The expected hint is the screen itself, 800 x 450 doubled.
  EXPECT_NE(hints.find("program specified minimum size: 1600 by 900"), std::string::npos) << hints;
  std::this_thread::sleep_for(3s);  // the sign-in screen after its splash
  EXPECT_TRUE(save_screenshot(d, window, std::filesystem::path(KIVO_WINDOW_SHOTS_DIR) / "scale-2-sign-in.png"));
}

TEST(WindowE2E, BridgeAnswersCommandsAndRefusesInvalidCalls) {
  DesktopSession d;
  WebDriverSession page(d, kProbe);
  ASSERT_TRUE(page.ok()) << page.failure();

  auto settings = page.post({{"type", "invoke"}, {"command", "settings_get"}});
  // A reply without "ok" takes the default false and fails here; the refusal loop below uses true
  // for the same reason.
  ASSERT_EQ(settings.value("ok", false), true) << settings.dump();
  EXPECT_EQ(settings["value"]["settings"]["launchBehavior"], "keep_open");

  // One message for each kind of refusal: an unknown command, an argument of the wrong type, a
  // string of 2 << 20 = 2097152 characters, an unknown window operation, and a plain http address
  // on loopback.
  const std::vector<Json> refused = {
      {{"type", "invoke"}, {"command", "no_such_command"}},
      {{"type", "invoke"}, {"command", "settings_update"}, {"args", {{"settings", 5}}}},
      {{"type", "invoke"}, {"command", "settings_update"}, {"args", {{"settings", {{"launchBehavior", std::string(2 << 20, 'x')}}}}}},
      {{"type", "window"}, {"op", "fullscreen"}},
      {{"type", "open_url"}, {"url", "http://127.0.0.1/"}},
  };
  for (const auto& message : refused) {
    auto reply = page.post(message);
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump().substr(0, 200);
    EXPECT_TRUE(reply["error"].is_string()) << reply.dump().substr(0, 200);
  }
  // Nothing changed: the settings read the same.
  EXPECT_EQ(page.post({{"type", "invoke"}, {"command", "settings_get"}})["value"]["settings"], settings["value"]["settings"]);
  // The update check answers from the pool (here: no release server on loopback) instead of hanging.
  auto update = page.post({{"type", "update_check"}});
  // Success and failure both carry "ok", so either outcome passes. A rejected promise or a driver
  // error has no such member and fails.
  EXPECT_TRUE(update.contains("ok")) << update.dump();

  auto window = find_launcher_window(d, 10s);
  EXPECT_EQ(page.post({{"type", "invoke"}, {"command", "minimize_to_tray"}}), Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_viewable(d, window, false));
}

TEST(WindowE2E, NavigationToAnotherOriginIsRefused) {
  DesktopSession d;
  // Counted on the server's threads and read by the test's, hence atomic.
  std::atomic<int> requests = 0;
  httplib::Server other;
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<p>other</p>", "text/html");
  });
  int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });
  {
    // The inner scope ends the session, and the launcher with it, before the server stops, so the
    // count is read when no more requests can come.
    WebDriverSession page(d, kProbe);
    ASSERT_TRUE(page.ok()) << page.failure();
    // The script waits 1.5 seconds after setting the address, time enough for a permitted
    // navigation to replace the page. The old address and a bridge still present show that the
    // page stayed.
    auto after = page.run_async(
        "location.href = arguments[0]; setTimeout(() => done([location.href, !!window.__kivoBridge]), 1500);",
        fmt::format("http://127.0.0.1:{}/", port));
    EXPECT_EQ(after, Json::array({"kivo://app/index.html", true})) << after.dump();
  }
  other.stop();
  serving.join();
  EXPECT_EQ(requests, 0);
}

TEST(WindowE2E, EventsReachThePageAndCloseHidesWhileAJobRunsThenExits) {
  DesktopSession d;
  // Declared before the session, so it is destroyed after it and outlives the launcher that
  // downloads from it.
  StallingHost host;
  // The compiled-in catalogue declares the real package, gigabytes large: on a machine with less room
  // free, the job would end at once for want of disk space. A small one runs whatever the disk holds.
  const auto deploy = d.dir() / "deploy.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // launcher starts and reads it. The size is 1 MiB.
  std::ofstream(deploy) << R"({"full_package_size": 1048576})";
  WebDriverSession page(d, kProbe, {{"KIVO_DEPLOY_CONFIG", deploy.string()}});
  ASSERT_TRUE(page.ok()) << page.failure();
  auto window = find_launcher_window(d, 10s);
  ASSERT_NE(window, 0u);
  // The driver started this launcher, not the test, so there is no Child to ask and the pid comes
  // from the window.
  auto pid = std::stoi(d.run(fmt::format("xdotool getwindowpid {}", window)));

  ASSERT_EQ(page.post({{"type", "invoke"}, {"command", "patcher_get_manifest"}}).value("ok", false), true);
  // The script calls done without waiting for the command's reply, so the test can go on while the
  // host holds the download open.
  page.run_async("window.webkit.messageHandlers.kivo.postMessage(arguments[0]); done(null);",
                 {{"type", "invoke"}, {"command", "download_game"}, {"args", {{"gameId", "brakka"}, {"downloadUrl", host.url()}}}});
  // Events are stored as name and payload pairs, so element 1 of the result is the payload. The
  // script polls because the event may arrive before or after it starts.
  auto first_state = page.run_async(R"JS(
    const look = () => {
      const state = window.kivoProbe.received.find(([name]) => name === "patch-state");
      state ? done(state) : setTimeout(look, 50);
    };
    look();)JS");
  EXPECT_EQ(first_state[1]["game_id"], "brakka") << first_state.dump();

  page.post({{"type", "window"}, {"op", "close"}});
  EXPECT_TRUE(wait_viewable(d, window, false));
  // Signal 0 delivers nothing and just tests that the process exists. It is needed because a
  // launcher that had ended would also leave no viewable window.
  EXPECT_EQ(kill(pid, 0), 0) << "closing while a download runs must not end the launcher";
  dbus_call(d, tray_name(pid), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(wait_viewable(d, window, true));

  host.release();  // the download fails, the job ends
  // Waits until the newest phase is a final one, then returns the whole list so that a failure
  // message shows the path taken. The host's 404 is what should make it "failed".
  auto last = page.run_async(R"JS(
    const look = () => {
      const states = window.kivoProbe.received.filter(([name]) => name === "patch-state").map(([, p]) => p.phase);
      ["failed", "cancelled", "done"].includes(states[states.length - 1]) ? done(states) : setTimeout(look, 50);
    };
    look();)JS");
  EXPECT_EQ(last.back(), "failed") << last.dump();
  // Sent without waiting for the reply, since the launcher may be gone before it could answer.
  page.run_async("window.webkit.messageHandlers.kivo.postMessage({type: 'window', op: 'close'}); done(null);");
  EXPECT_TRUE(d.wait_for(fmt::format("! kill -0 {}", pid), 10s)) << "an idle launcher ends when its window closes";
}

TEST(WindowE2E, TrayOffersItsItemsAndEachWorks) {
  DesktopSession d;
  Child launcher({kProbe}, d.env(), d.dir() / "launcher.log");
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u) << launcher.output();
  auto item = tray_name(launcher.pid());
  auto property = [&](const char* name) {
    return dbus_call(d, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                     fmt::format("org.kde.StatusNotifierItem {}", name));
  };
  EXPECT_EQ(property("Id"), "(<'kivo-tray'>,)");
  EXPECT_NE(property("ToolTip").find("Kivo Client \u2014 Brakka"), std::string::npos) << property("ToolTip");
  // Parent 0 is the menu's root, depth -1 asks for the whole tree, and the empty list asks for
  // every property.
  auto layout = dbus_call(d, item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 -1 []");
  for (const char* text : {"'x-kivo-id': <'show'>", "'Open Kivo Client'", "'x-kivo-id': <'hide'>",
                           "'Minimize to System Tray'", "'x-kivo-id': <'quit'>", "'Quit Kivo Client'"})
    EXPECT_NE(layout.find(text), std::string::npos) << text << " in " << layout;
  ASSERT_LT(layout.find("Open Kivo Client"), layout.find("Minimize to System Tray"));
  ASSERT_LT(layout.find("Minimize to System Tray"), layout.find("Quit Kivo Client"));

  // The arguments are the item's id, the event name, a variant as data and a timestamp. The quotes
  // keep the shell from reading the angle brackets as redirections. Ids 1, 2 and 3 are show, hide
  // and quit.
  auto click = [&](int id) {
    dbus_call(d, item, "/MenuBar", "com.canonical.dbusmenu.Event", fmt::format("{} clicked '<0>' 0", id));
  };
  click(2);
  EXPECT_TRUE(wait_viewable(d, window, false));
  click(1);
  EXPECT_TRUE(wait_viewable(d, window, true));
  // Hidden again, so that the two activations below start from a window that is not viewable.
  click(2);
  EXPECT_TRUE(wait_viewable(d, window, false));
  dbus_call(d, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.SecondaryActivate", "0 0");
  // That nothing happens cannot be polled for: wait_viewable with false would return at once. The
  // pause gives a wrong restore time to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(viewable(d, window)) << "only the left click restores";
  dbus_call(d, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  EXPECT_TRUE(wait_viewable(d, window, true));
  click(3);
  // Quitting from the tray must be a normal exit with status 0, not a kill.
  EXPECT_EQ(launcher.wait_exit(10s), 0);
}

TEST(WindowE2E, SecondStartBringsTheFirstBackAndEnds) {
  // The launcher must find its running instance by either route, so the same steps run with and
  // without a session bus.
  for (bool with_bus : {true, false}) {
    SCOPED_TRACE(with_bus ? "session bus" : "no session bus: lock file and socket");
    DesktopSession d(with_bus);
    Child first({kProbe}, d.env(), d.dir() / "first.log");
    auto window = find_launcher_window(d, 30s);
    ASSERT_NE(window, 0u) << first.output();
    // Minimised first, so that becoming viewable again can be put down to the second start.
    d.run(fmt::format("xdotool windowminimize --sync {}", window));
    ASSERT_TRUE(wait_viewable(d, window, false));

    Child second({kProbe, "--ignored-argument"}, d.env(), d.dir() / "second.log");
    EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
    EXPECT_TRUE(wait_viewable(d, window, true));
    // Being mapped is not enough: the window must also get the focus, which may follow a little
    // later, hence the wait.
    EXPECT_TRUE(d.wait_for(fmt::format("test \"$(xdotool getactivewindow)\" = {}", window), 5s));
    // One match means that the second process left no window of its own.
    EXPECT_EQ(d.run("xdotool search --name '^Kivo Client$' | wc -l"), "1");
    // A zero wait just looks: the first launcher must still be running after the second has ended.
    EXPECT_FALSE(first.wait_exit(0ms));
  }
}

TEST(WindowE2E, WithoutADisplayItEndsWithAClearMessage) {
  DesktopSession d(false);
  auto env = d.env();
  // The session still runs its X server; removing the variable from the copied environment is what
  // hides it from the launcher.
  env.erase("DISPLAY");
  Child launcher({kProbe}, env, d.dir() / "launcher.log");
  // Status 1 with a message, within 20 seconds, tells an orderly refusal from a crash or a hang.
  EXPECT_EQ(launcher.wait_exit(20s), 1);
  EXPECT_NE(launcher.output().find("error while running Kivo Client: cannot open display"), std::string::npos)
      << launcher.output();
}

}  // namespace
}  // namespace kivo::testing
