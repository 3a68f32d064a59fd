// The shell's native pieces a person answers with mouse and keyboard: the folder chooser, the alert and
// confirm boxes, and the resize border of the frameless window. The page asks through the bridge; the
// answer comes from outside, with xdotool, the way a person gives it.
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/window/desktop_session.hpp"
#include "e2e/window/webdriver_client.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

// The probe launcher, ready for bridge messages, and its window.
struct ProbeWindow {
  DesktopSession desktop;
  WebDriverSession page{desktop, kProbe};
  unsigned long window = 0;

  bool start() {
    if (!page.ok() || page.post({{"type", "invoke"}, {"command", "settings_get"}}).value("ok", false) != true) return false;
    window = find_launcher_window(desktop, 10s);
    return window != 0;
  }
  // Sends a message whose answer waits for a person; the reply is collected by reply().
  void ask(const Json& message) {
    page.run_async(R"JS(
      window.__kivoAnswer = undefined;
      window.webkit.messageHandlers.kivo.postMessage(arguments[0])
        .then((raw) => { window.__kivoAnswer = JSON.parse(raw); }, (e) => { window.__kivoAnswer = { thrown: String(e) }; });
      done(null);)JS",
                   message);
  }
  Json reply() {
    return page.run_async("const look = () => window.__kivoAnswer !== undefined ? done(window.__kivoAnswer) : setTimeout(look, 50); look();");
  }
  // Focuses `dialog` and sends it keys (xdotool key names, or text to type when `typed`).
  void keys(unsigned long dialog, const std::string& what, bool typed = false) {
    desktop.run(fmt::format("xdotool windowactivate --sync {0} && xdotool {1} --delay 20 '{2}'", dialog,
                            typed ? "type" : "key", what));
  }
};

TEST(WindowNativeShell, FolderChooserAnswersTheTypedFolderAndEscapeAnswersNull) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.start()) << probe.page.failure();
  auto chosen = probe.desktop.dir() / "library" / "Kivo Games";
  std::filesystem::create_directories(chosen);
  const Json ask = {{"type", "pick_folder"}, {"title", "Choose the game library"}, {"start", probe.desktop.dir().string()}};

  probe.ask(ask);
  auto dialog = find_window(probe.desktop, "^Choose the game library$", 15s);
  ASSERT_NE(dialog, 0u);
  probe.keys(dialog, chosen.string() + "/", true);
  probe.keys(dialog, "Return");
  EXPECT_EQ(probe.reply(), Json({{"ok", true}, {"value", chosen.string()}}));
  EXPECT_TRUE(probe.desktop.wait_for(fmt::format("! xdotool search --onlyvisible --name '^Choose the game library$'"), 10s));

  probe.ask(ask);
  dialog = find_window(probe.desktop, "^Choose the game library$", 15s);
  ASSERT_NE(dialog, 0u);
  probe.keys(dialog, "Escape");
  EXPECT_EQ(probe.reply(), Json({{"ok", true}, {"value", nullptr}}));
}

// The support file goes where the person says in the save chooser, and nowhere when they close it.
TEST(WindowNativeShell, SaveChooserWritesTheSupportFileWhereThePersonSays) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.start()) << probe.page.failure();
  const auto file = probe.desktop.dir() / "kivo-support-brakka.json";
  const Json ask = {{"type", "save_support_file"}, {"gameId", "brakka"}};

  probe.ask(ask);
  auto dialog = find_window(probe.desktop, "^Save support file$", 15s);
  ASSERT_NE(dialog, 0u);
  probe.keys(dialog, "ctrl+a");
  probe.keys(dialog, file.string(), true);
  probe.keys(dialog, "Return");
  auto reply = probe.reply();
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["value"]["path"], file.string());
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(reply["value"]["bytes"], std::filesystem::file_size(file));
  EXPECT_TRUE(probe.desktop.wait_for("! xdotool search --onlyvisible --name '^Save support file$'", 10s));

  std::filesystem::remove(file);
  probe.ask(ask);
  dialog = find_window(probe.desktop, "^Save support file$", 15s);
  ASSERT_NE(dialog, 0u);
  probe.keys(dialog, "Escape");
  EXPECT_EQ(probe.reply(), Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WindowNativeShell, AlertAndConfirmAnswerWhatThePersonPressed) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.start()) << probe.page.failure();
  struct Case {
    std::string type;
    std::string keys;
    Json value;
  };
  const std::vector<Case> cases = {
      {"alert", "Return", nullptr},
      {"confirm", "alt+o", true},
      {"confirm", "alt+c", false},
      {"confirm", "Escape", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " answered with " + c.keys);
    probe.ask({{"type", c.type}, {"message", "Remove Brakka from this computer?"}});
    auto dialog = find_window(probe.desktop, "^Kivo Client$", 15s, probe.window);
    ASSERT_NE(dialog, 0u);
    EXPECT_NE(probe.desktop.run(fmt::format("xprop -id {} WM_TRANSIENT_FOR", dialog)).find(fmt::format("{:#x}", probe.window)),
              std::string::npos)
        << "the box belongs to the launcher's window";
    probe.keys(dialog, c.keys);
    EXPECT_EQ(probe.reply(), Json({{"ok", true}, {"value", c.value}}));
    EXPECT_TRUE(probe.desktop.wait_for(fmt::format("test -z \"$(xdotool search --onlyvisible --name '^Kivo Client$' | grep -vx {})\"", probe.window), 10s));
  }
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry_of(const DesktopSession& d, unsigned long window) {
  auto text = d.run(fmt::format("xdotool getwindowgeometry --shell {}", window));
  Geometry g;
  std::sscanf(text.c_str(), "WINDOW=%*[0-9]\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
  return g;
}

TEST(WindowNativeShell, DraggingTheBottomRightBorderGrowsTheWindow) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.start()) << probe.page.failure();
  auto before = geometry_of(probe.desktop, probe.window);
  ASSERT_EQ(before.width, 1280);
  ASSERT_EQ(before.height, 720);

  // Two pixels inside the corner, then the pointer moves out in small steps as a hand would. The window
  // manager takes over the drag a moment after the press, so the first steps may not count: the window
  // grows by up to the distance dragged, its top-left corner stays.
  int x = before.x + before.width - 2, y = before.y + before.height - 2;
  std::string drag = fmt::format("xdotool mousemove --sync {} {} && sleep 0.2 && xdotool mousedown 1 && sleep 0.3", x, y);
  for (int step = 1; step <= 10; ++step) drag += fmt::format(" && xdotool mousemove {} {} && sleep 0.05", x + step * 20, y + step * 12);
  probe.desktop.run(drag + " && sleep 0.3 && xdotool mouseup 1");

  EXPECT_TRUE(probe.desktop.wait_for(
      fmt::format("! xdotool getwindowgeometry --shell {} | grep -qx 'WIDTH=1280'", probe.window), 10s));
  auto after = geometry_of(probe.desktop, probe.window);
  EXPECT_GT(after.width, 1280);
  EXPECT_LE(after.width, 1480);
  EXPECT_GT(after.height, 720);
  EXPECT_LE(after.height, 840);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

}  // namespace
}  // namespace kivo::testing
