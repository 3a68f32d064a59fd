#include "integration/auth/service_fixture.hpp"
#include "support/run_time_text.hpp"

#include <regex>
#include <thread>

#include "auth/auth_state.hpp"
#include "process/play_time.hpp"
#include "process/process_supervisor.hpp"
#include "support/hostile_files.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::TempDir;

class KivoctlLaunch : public AuthServiceTest {
 protected:
  // The password is always on standard input, for the one test that signs in.
  testing::ShellRun kivoctl(const std::string& args) { return kivoctl_in(home, args, "secret-pass\n", "2>&1"); }
  // The name ends in .exe, but the #! line lets the system run the file as a script, without Wine.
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

// How much more than the same command on ordinary files kivoctl may take on hostile ones: a bounded
// read costs a few MiB even through a sanitizer's allocator; a whole 8 GiB file would cost gigabytes.
constexpr long kMoreMemoryAllowedKib = 128 * 1024;

// A hostile Wine (the game's own to write through) says the game started, then writes an 8 GiB sparse
// crash report into the report file and the exit line after it. kivoctl reads a bounded part, says in
// the log tail what it left out, still reads the exit code, and takes about the memory it takes for an
// ordinary crash report.
TEST_F(KivoctlLaunch, AHugeReportFromTheStarterIsReadWithinBounds) {
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  testing::write_text(game / "Brakka.exe", "MZ");
  const auto prefix = home.path() / "prefix";
  fs::create_directories(prefix / "drive_c/windows/system32");
  testing::write_text(prefix / ".update-timestamp", "1");
  // The report is opened once and kept open, as the starter does: the launcher lets its name go as soon
  // as the game has started.
  auto launch_with_report_of = [&](uint64_t length) {
    const auto wine = home.path() / "wine";
    testing::write_text(wine, "#!/bin/sh\n"
                              "shift; [ \"$1\" = --capture-output ] && shift\n"
                              "exec 3>>\"$1\"\n"
                              "printf 'started 77 1\\ncrash-report " + std::to_string(length) +
                              "\\nUnhandled exception: page fault\\n' >&3\n"
                              "sleep 0.2\n"
                              "truncate -s +" + std::to_string(length - 32) + " /proc/$$/fd/3\n"
                              "printf '\\nexited 3221225477\\n' >&3\n");
    fs::permissions(wine, fs::perms::owner_all, fs::perm_options::add);
    return kivoctl_in(home, "launch brakka", "", "2>&1", "WINE='" + wine.string() + "' WINEPREFIX='" + prefix.string() + "' ");
  };
  const auto ordinary = launch_with_report_of(32);
  EXPECT_NE(ordinary.out.find("[Wine crash report]\nUnhandled exception: page fault\n-"), std::string::npos) << ordinary.out;
  const auto huge = launch_with_report_of(uint64_t{8} << 30);
  EXPECT_EQ(huge.status, 1) << huge.out;
  EXPECT_NE(huge.out.find("(exit code -1073741819): Game crashed with Access Violation"), std::string::npos) << huge.out;
  EXPECT_NE(huge.out.find("[Wine crash report]\nUnhandled exception: page fault\n"), std::string::npos) << huge.out;
  EXPECT_NE(huge.out.find("\n[8589672448 more bytes of the report were not read]\n"), std::string::npos);
  EXPECT_LT(huge.peak_rss_kib, ordinary.peak_rss_kib + kMoreMemoryAllowedKib);
}

// The small files kivoctl keeps for itself (play time, settings, a game's install record), each replaced
// by an 8 GiB sparse file, a link to /dev/zero, a FIFO or a folder: each is passed over as a damaged
// one is, at once and in the memory the same commands take without them.
TEST_F(KivoctlLaunch, HostileFilesInItsFoldersAreRefusedAtOnceAndInLittleMemory) {
  fake_game("exit 0\n");
  const auto played_ordinarily = kivoctl("call get_play_time '{\"gameId\":\"brakka\"}'");
  const auto listed_ordinarily = kivoctl("games");
  const fs::path files[] = {home.path() / "data/com.kivo.client/play_time.json",
                            home.path() / "config/com.kivo.client/settings.json", game / ".kivo-install.json"};
  for (const auto& hostile : testing::hostile_files()) {
    for (const auto& file : files) hostile.plant(file);
    auto played = kivoctl("call get_play_time '{\"gameId\":\"brakka\"}'");
    EXPECT_EQ(played.out, R"({"totalSeconds":0,"lastStartedAt":null})" "\n") << hostile.name;
    EXPECT_LT(played.peak_rss_kib, played_ordinarily.peak_rss_kib + kMoreMemoryAllowedKib) << hostile.name;
    auto games = kivoctl("games");
    EXPECT_EQ(games.status, 0) << hostile.name << ": " << games.out;
    EXPECT_NE(games.out.find("brakka"), std::string::npos) << hostile.name << ": " << games.out;
    EXPECT_LT(games.peak_rss_kib, listed_ordinarily.peak_rss_kib + kMoreMemoryAllowedKib) << hostile.name;
  }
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
