// The shipped launcher in its real window as assistive technology reaches it: over AT-SPI, the
// accessibility bus WebKitGTK speaks, with Debian's pyatspi (atspi_page.py) finding the page's controls by
// role and name and acting on them. And the page let go while the window waits in the tray: its web
// processes end, and showing the window brings the same screen back with the download still moving.
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devservice/dev_service.hpp"
#include "e2e/window/desktop_session.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAtspi = std::string("/usr/bin/python3 ") + KIVO_E2E_WINDOW_DIR + "/atspi_page.py";

// The launcher against kivo-devservice on a desktop with its accessibility bus (started on demand by the
// session bus, as on a player's desktop), its page released after `release_after_ms` in the tray.
class AccessibleWindow : public ::testing::Test {
 protected:
  void start(int release_after_ms = 60000) {
    // A tray to hide in: without a host the window would minimize, and keep its page.
    desktop_.start_tray_watcher();
    ASSERT_TRUE(desktop_.start_tray_host());
    auto data = desktop_.dir() / "service";
    auto serving = service_.start({.data_dir = data, .https = false, .password_iterations = 1000});
    ASSERT_TRUE(serving) << serving.error().message();
    // Slow downloads: a job is still running when the window comes back.
    service_.add_fault({.path_pattern = "/client/*", .bytes_per_second = 32 * 1024});
    password_ = read_text(data / "demo-password.txt");
    while (!password_.empty() && password_.back() == '\n') password_.pop_back();
    auto env = desktop_.env();
    env.erase("NO_AT_BRIDGE");
    env["KIVO_DEPLOY_CONFIG"] = service_.deploy_file().string();
    env["KIVO_PAGE_RELEASE_MS"] = std::to_string(release_after_ms);
    env["KIVO_REPORT_FIRST_FRAME"] = "1";
    launcher_ = std::make_unique<Child>(std::vector<std::string>{kLauncher}, env, desktop_.dir() / "launcher.log");
    window_ = find_launcher_window(desktop_, 30s);
    ASSERT_NE(window_, 0u) << launcher_->output();
  }

  // One atspi_page.py command; its printed line, or a failure with what it said.
  std::string atspi(const std::string& args) {
    int status = -1;
    auto out = desktop_.run(fmt::format("{} {} 2>&1", kAtspi, args), &status);
    EXPECT_EQ(status, 0) << args << ": " << out;
    return out;
  }

  // The demo password is random base64url, which may begin with '-': after "--" it is never read as an
  // option.
  std::string sign_in() { return atspi("sign-in demo -- '" + password_ + "'"); }

  int download_percent() {
    std::smatch match;
    auto title = atspi("find heading '^(Downloading|Paused)'");
    static const std::regex percent(R"((\d+)%$)");
    return std::regex_search(title, match, percent) ? std::stoi(match[1]) : -1;
  }

  // KiB of the web engine's library resident for the launcher alone (pages that another program's web
  // engine uses too, say another launcher's, stay resident for that one).
  long web_engine_private_kib() {
    std::ifstream smaps(fmt::format("/proc/{}/smaps", launcher_->pid()));
    long kib = 0;
    bool engine = false;
    for (std::string line; std::getline(smaps, line);) {
      if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' '))
        engine = line.find("libwebkit2gtk") != std::string::npos;
      else if (engine && line.starts_with("Private_Clean:"))
        kib += std::atol(line.c_str() + 14);
    }
    return kib;
  }

  // The launcher's WebKit web and network processes (they run in its process group).
  int web_processes() { return std::atoi(desktop_.run(fmt::format("pgrep -c -g {} WebKit", launcher_->pid())).c_str()); }

  void tray_menu(int item) {
    desktop_.run(fmt::format("gdbus call --session --dest org.kde.StatusNotifierItem-{}-1 --object-path /MenuBar "
                             "--method com.canonical.dbusmenu.Event -- {} clicked '<0>' 0",
                             launcher_->pid(), item));
  }

  bool viewable(bool expected) {
    return desktop_.wait_for(fmt::format("xwininfo -id {} | grep -q '{}'", window_, expected ? "IsViewable" : "IsUnMapped"), 10s);
  }

  // GLib and GTK report misuse as CRITICAL or WARNING lines on standard error.
  std::string shell_complaints() {
    std::string found;
    std::istringstream lines(launcher_->output());
    for (std::string line; std::getline(lines, line);)
      if (line.find("CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos) found += line + "\n";
    return found;
  }

  int count_lines(const std::string& start) {
    int count = 0;
    std::istringstream lines(launcher_->output());
    for (std::string line; std::getline(lines, line);) count += line.starts_with(start) ? 1 : 0;
    return count;
  }

  DesktopSession desktop_;
  devservice::DevService service_;
  std::string password_;
  std::unique_ptr<Child> launcher_;
  unsigned long window_ = 0;
};

TEST_F(AccessibleWindow, AScreenReaderFindsTheSignInFormByRoleAndNameAndSignsIn) {
  start();
  EXPECT_EQ(sign_in(), "signed in");
  // The options button is a push button that tells it expands (a menu), not a combo box; the game
  // page's heading is the game's name.
  EXPECT_EQ(atspi("find push\\ button '^Game Options & Repair$'"), "Game Options & Repair");
  auto states = atspi("states push\\ button '^Game Options & Repair$'");
  EXPECT_NE(states.find("expandable"), std::string::npos) << states;
  EXPECT_EQ(states.find("expanded"), std::string::npos) << states;
  EXPECT_EQ(atspi("find heading '^Brakka$'"), "Brakka");
  EXPECT_EQ(shell_complaints(), "");
}

TEST_F(AccessibleWindow, HiddenInTheTrayThePageIsReleasedAndComesBackOnTheSameScreenWithLiveProgress) {
  start(3000);
  ASSERT_EQ(sign_in(), "signed in");
  ASSERT_EQ(atspi("--timeout 60 press Install"), "pressed Install");
  int before = download_percent();
  ASSERT_GE(before, 0);
  ASSERT_GT(web_processes(), 0);

  tray_menu(2);  // Minimize to System Tray
  ASSERT_TRUE(viewable(false));
  EXPECT_TRUE(desktop_.wait_for(fmt::format("! pgrep -g {} WebKit", launcher_->pid()), 20s))
      << "the page's web processes still run after the release delay";
  std::this_thread::sleep_for(2s);  // the download carries on without a page
  // With its web processes gone, the launcher hands back the engine's pages it held for them.
  EXPECT_LT(web_engine_private_kib(), 2 * 1024);

  tray_menu(1);  // Open Kivo Client
  ASSERT_TRUE(viewable(true));
  // Until the new page paints, the window shows the logo on the page's background.
  EXPECT_TRUE(save_screenshot(desktop_, window_, kShots / "release-00-while-the-page-starts.png"));
  EXPECT_GT(web_processes(), 0);
  int after = download_percent();
  EXPECT_GE(after, before) << "the same job's progress, not a new one";
  EXPECT_TRUE(save_screenshot(desktop_, window_, kShots / "release-01-shown-again-1280.png"));
  // The smallest size the window allows: the progress card is still there to read.
  desktop_.run(fmt::format("xdotool windowsize --sync {} 1024 576", window_));
  EXPECT_GE(download_percent(), after);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(save_screenshot(desktop_, window_, kShots / "release-02-shown-again-1024.png"));
  int later = after;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; later == after && std::chrono::steady_clock::now() < deadline;)
    later = download_percent();
  EXPECT_GT(later, after) << "the progress is not live after the page came back";
  EXPECT_EQ(count_lines("kivo-first-frame"), 2) << "the page built again reports its first frame too";

  // An idle launcher closes cleanly: cancel the download, wait for the job to end, close the window.
  EXPECT_EQ(atspi("press Cancel"), "pressed Cancel");
  EXPECT_EQ(atspi("--timeout 30 find push\\ button '^Install$'"), "Install") << "the job did not end";
  EXPECT_EQ(atspi("press Close"), "pressed Close");
  EXPECT_EQ(launcher_->wait_exit(20s), 0) << launcher_->output();
  EXPECT_EQ(shell_complaints(), "");
}

}  // namespace
}  // namespace kivo::testing
