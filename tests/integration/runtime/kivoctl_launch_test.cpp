#include "integration/auth/service_fixture.hpp"
#include "support/run_time_text.hpp"

#include <regex>
#include <thread>

#include "auth/auth_state.hpp"
#include "process/play_time.hpp"
#include "process/process_supervisor.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::TempDir;

class KivoctlLaunch : public AuthServiceTest {
 protected:
  // The password is always on standard input, for the one test that signs in.
  testing::ShellRun kivoctl(const std::string& args) { return kivoctl_in(home, args, "secret-pass\n", "2>&1"); }
  void fake_game(const std::string& body) {
    testing::write_text(game / "Brakka.exe", "#!/bin/sh\n" + body);
    fs::permissions(game / "Brakka.exe", fs::perms::owner_all, fs::perm_options::add);
  }
  TempDir home;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";
};

TEST_F(KivoctlLaunch, WatchesTheGameAndReportsHowItEnded) {
  fake_game("exit 0\n");
  EXPECT_EQ(kivoctl("launch brakka").out,
            R"({"kind":"unauthorized","message":"Your session has expired. Please sign in again."})" "\n");
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);

  auto normal = kivoctl("launch brakka --server 10.1.2.3");
  EXPECT_EQ(normal.status, 0) << normal.out;
  EXPECT_NE(normal.out.find("starting brakka\nrunning (pid "), std::string::npos) << normal.out;
  EXPECT_NE(testing::any_run_time(normal.out).find("exited after Ns (exit code 0)\n"), std::string::npos) << normal.out;

  // A log line that would turn the rest of the terminal's line around (U+202E) shows the control
  // replaced.
  testing::write_text(game / "client/log.txt", "last words\xE2\x80\xAE\n");
  fake_game("exit 3\n");
  auto crash = kivoctl("launch brakka");
  EXPECT_EQ(crash.status, 1) << crash.out;
  EXPECT_NE(testing::any_run_time(crash.out).find("crashed after Ns (exit code 3): Game process exited unexpectedly"),
            std::string::npos)
      << crash.out;
  EXPECT_NE(crash.out.find("[Log: log.txt]\nlast words\xEF\xBF\xBD\n"), std::string::npos) << crash.out;

  EXPECT_EQ(kivoctl("ps").out, "");
  EXPECT_EQ(kivoctl("renderer brakka Vulkan").out, "renderer of brakka: dxvk\n");
}

// A relative entry on PATH names another folder for every working folder: kivoctl started in a folder
// holding a `wine`, with "." on PATH, must not take that for Wine and then run the `wine` that the game's
// folder (Wine's working folder) ships. Programs are taken only from absolute PATH entries.
TEST_F(KivoctlLaunch, AProgramOfTheGamesFolderIsNeverTakenForWine) {
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  testing::write_text(game / "Brakka.exe", "MZ");
  const auto ran = home.path() / "the game's wine ran";
  for (const auto& folder : {home.path() / "here", game}) {
    testing::write_text(folder / "wine", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
    fs::permissions(folder / "wine", fs::perms::owner_all, fs::perm_options::add);
  }
  auto launch = kivoctl_in(home, "launch brakka", "", "2>&1", "PATH=. ", (home.path() / "here").string());
  EXPECT_NE(launch.out.find("Wine is needed to start Windows games"), std::string::npos) << launch.out;
  EXPECT_FALSE(fs::exists(ran));
}

// Launcher programs launching one game at once (two kivoctl, or the window and kivoctl): one starts it,
// the others are refused exactly as a second launch within one program is, and every run that happened
// is counted once in the play time.
TEST_F(KivoctlLaunch, OneGameStartsOnceAmongLauncherProgramsAndEachRunCountsOnce) {
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  const std::string refused = R"({"kind":"conflict","message":"Game 'brakka' is already running."})";
  const std::regex exited("exited after ([0-9]+)s");
  uint64_t seconds_run = 0;
  int runs = 0, refusals = 0;
  auto tally = [&](const testing::ShellRun& run) {
    std::smatch found;
    if (run.out.find(refused) != std::string::npos) {
      ++refusals;
    } else if (std::regex_search(run.out, found, exited)) {
      ++runs;
      seconds_run += std::stoull(found[1]);
    } else {
      ADD_FAILURE() << run.out;
    }
  };
  fake_game("sleep 1\n");
  for (int round = 0; round < 6; ++round) {
    testing::ShellRun first, second;
    std::thread other([&] { second = kivoctl("launch brakka"); });
    first = kivoctl("launch brakka");
    other.join();
    tally(first);
    tally(second);
  }
  EXPECT_GE(refusals, 1);
  EXPECT_EQ(runs + refusals, 12);

  // The window: a core of the test's own on the same folders.
  testing::TestApp window;
  window.env = testing::TestEnvironment(home.path());
  window.start();
  Session session;
  session.token = "tok-1";
  session.expires_at = unix_now() + 3600;
  window.app->auth->set_session(session);
  fake_game("sleep 3\n");
  ASSERT_EQ(window.call("launch_game", {{"gameId", "brakka"}}).kind, CommandReply::Kind::Value);
  const auto while_the_window_runs_it = kivoctl("launch brakka");
  EXPECT_EQ(while_the_window_runs_it.out, refused + "\n");
  for (int i = 0; i < 1000 && window.app->supervisor->is_running("brakka"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(window.app->supervisor->is_running("brakka"));
  const auto window_run = window.events->payloads(event_names::game_process_state).back();
  ASSERT_EQ(window_run["type"], "game_exited");
  seconds_run += window_run["payload"]["runtime_secs"].get<uint64_t>();

  const auto played = PlayTimeLog(home.path() / "data/com.kivo.client").read();
  EXPECT_EQ(played.at("brakka").total_seconds, seconds_run);
}

}  // namespace
}  // namespace kivo
