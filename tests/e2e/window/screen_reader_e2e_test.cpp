// The launcher as a blind player hears it: Debian's Orca reads the real window over AT-SPI, with its
// debug log on, and the test reads what Orca would have said (its "SPEECH OUTPUT" lines) while a player
// walks the road by keyboard alone: a wrong password, sign-in, install, the end of the install, a crash.
// Orca presents no ARIA live regions of this web view, so everything heard here comes from where the
// focus goes and what the focused element is named and described by.
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "e2e/window/desktop_session.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

// What Orca said, line by line, from its debug log. Orca writes the log through a buffer that reaches the
// file only as more is logged, so while it waits for a line the test presses Shift now and then: a key
// that does nothing in the page, which Orca logs at length.
class OrcaLog {
 public:
  OrcaLog(std::filesystem::path file, std::function<void()> nudge) : file_(std::move(file)), nudge_(std::move(nudge)) {}

  std::vector<std::string> spoken() const {
    static const std::regex speech(R"(SPEECH OUTPUT: '(.*)' ?\{'established)");
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, speech)) lines.push_back(match[1]);
    }
    return lines;
  }
  // Waits until Orca says something matching `pattern` after the `from`-th line; its index, or -1.
  int said(const std::string& pattern, int from, std::chrono::milliseconds limit) const {
    const std::regex wanted(pattern);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (int round = 0;; ++round) {
      auto lines = spoken();
      for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (std::regex_search(lines[i], wanted)) return i;
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      if (round % 8 == 7) nudge_();
      std::this_thread::sleep_for(250ms);
    }
  }
  int count() const { return static_cast<int>(spoken().size()); }
  std::string tail(int from) const {
    std::string text;
    auto lines = spoken();
    for (int i = std::max(0, from); i < static_cast<int>(lines.size()); ++i) text += lines[i] + "\n";
    return text;
  }

 private:
  std::filesystem::path file_;
  std::function<void()> nudge_;
};

TEST(ScreenReader, OrcaSaysTheWrongPasswordTheSignInTheInstallItsEndAndACrash) {
  DesktopSession d;
  devservice::DevService service;
  auto serving = service.start({.data_dir = d.dir() / "service", .https = false, .password_iterations = 1000});
  ASSERT_TRUE(serving) << serving.error().message();
  service.add_fault({.path_pattern = "/client/*", .bytes_per_second = 256 * 1024});  // long enough to hear it start
  auto password = read_text(d.dir() / "service/demo-password.txt");
  while (!password.empty() && password.back() == '\n') password.pop_back();

  // The log stays in the build folder for a person to read what Orca said.
  std::filesystem::create_directories(KIVO_WINDOW_SHOTS_DIR);
  const auto log = std::filesystem::path(KIVO_WINDOW_SHOTS_DIR) / "orca-debug.log";
  OrcaLog orca(log, [&d] { d.run("xdotool key shift"); });
  // Orca refuses to start beside another Orca of the same user anywhere on the machine (it looks with
  // pgrep), so it runs in a process namespace of its own, which ends with it.
  d.start_service({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "orca", "--debug-file=" + log.string()},
                  "orca.out");
  ASSERT_TRUE(d.wait_for(fmt::format("grep -q 'SCRIPT MANAGER: Activating' '{}'", log.string()), 30s))
      << read_text(d.dir() / "orca.out");
  auto env = d.env();
  env.erase("NO_AT_BRIDGE");
  env["KIVO_DEPLOY_CONFIG"] = service.deploy_file().string();
  Child launcher({kLauncher}, env, d.dir() / "launcher.log");
  auto window = find_launcher_window(d, 30s);
  ASSERT_NE(window, 0u) << launcher.output();
  auto keys = [&](const std::string& what) { d.run(fmt::format("xdotool key --delay 60 {}", what)); };
  // After "--": the random demo password may begin with '-'.
  auto type = [&](const std::string& text) { d.run(fmt::format("xdotool type --delay 40 -- '{}'", text)); };

  // The sign-in screen starts in the user-name field.
  int at = orca.said("USERNAME entry", 0, 30s);
  ASSERT_GE(at, 0) << orca.tail(0);

  // A wrong password: the error takes the focus and is said; Tab goes back into the password field,
  // invalid. A person listens before going on: each step waits for Orca.
  type("demo");
  keys("Tab");
  at = orca.said("PASSWORD password text", at, 20s);
  ASSERT_GE(at, 0) << orca.tail(0);
  type("wrong-password");
  std::this_thread::sleep_for(1s);
  int before = orca.count();
  keys("Return");
  at = orca.said("Incorrect username or password\\.", before, 20s);
  EXPECT_GE(at, 0) << orca.tail(before);
  keys("Tab");
  int field = orca.said("PASSWORD password text", at, 10s);
  EXPECT_GE(field, 0) << orca.tail(before);
  EXPECT_GE(orca.said("^Incorrect username or password\\.$", field, 10s), 0) << "the field's description: " << orca.tail(before);

  // Signing in: the welcome, then the game page's action (or its heading while the page checks).
  type(password);
  std::this_thread::sleep_for(1s);
  before = orca.count();
  keys("Return");
  EXPECT_GE(orca.said("Welcome, demo", before, 20s), 0) << orca.tail(before);
  at = orca.said("Brakka heading level 1|Install push button", before, 30s);
  ASSERT_GE(at, 0) << orca.tail(before);

  // Install, by keyboard: the progress card says what runs.
  if (orca.said("Install push button", before, 0ms) < 0) {
    // The focus is on the heading while the page checks the installation; the action comes next.
    ASSERT_GE(orca.said("Brakka heading", before, 0ms), 0);
    std::this_thread::sleep_for(3s);
    keys("Tab");
    ASSERT_GE(orca.said("Install push button", at, 10s), 0) << orca.tail(at);
  }
  before = orca.count();
  keys("Return");
  at = orca.said("Verifying Game Files|Downloading\\.\\.\\.", before, 20s);
  EXPECT_GE(at, 0) << orca.tail(before);

  // Its end.
  at = orca.said("Brakka is updated and ready to play!", before, 100s);
  EXPECT_GE(at, 0) << orca.tail(before);

  // The game crashes at once: the report takes the focus.
  const auto exe = d.dir() / "data/com.kivo.client/games/brakka/Brakka.exe";
  ASSERT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
  write_text(exe, "#!/bin/sh\necho 'fatal: the renderer could not start' >&2\nexit 3\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  // The toast goes after its time; the focus lands on the Play button then.
  at = orca.said("Play push button", at, 20s);
  save_screenshot(d, window, std::filesystem::path(KIVO_WINDOW_SHOTS_DIR) / "screen-reader-installed.png");
  ASSERT_GE(at, 0) << orca.tail(before);
  before = orca.count();
  keys("Return");
  EXPECT_GE(orca.said("Game Crash Detected", before, 30s), 0) << orca.tail(before);
}

}  // namespace
}  // namespace kivo::testing
