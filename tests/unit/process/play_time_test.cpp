#include "process/play_time.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/hostile_files.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const ProcessMark kRunning{101, "boot/1"};
const ProcessMark kEnded{102, "boot/2"};

class PlayTimeFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "play_time.json"; }
  testing::TempDir dir;
  PlayTimeLog log{dir.path(), [](const ProcessMark& mark) { return mark == kRunning; }};
};

TEST_F(PlayTimeFile, RunsAddUpAndTheFileIsWrittenForPeople) {
  ASSERT_TRUE(log.begin("brakka", 1000, kRunning));
  EXPECT_EQ(read_text(file()),
            "{\n  \"games\": {\n    \"brakka\": {\n      \"totalSeconds\": 0,\n      \"lastStartedAt\": 1000,\n"
            "      \"run\": {\n        \"startedAt\": 1000,\n        \"seenAt\": 1000,\n        \"pid\": 101,\n"
            "        \"processStart\": \"boot/1\"\n      }\n    }\n  }\n}");
  // While it runs, the run counts up to now.
  EXPECT_EQ(log.played("brakka", 1030).seconds, 30u);
  ASSERT_TRUE(log.finish("brakka", 1000, 42));
  ASSERT_TRUE(log.begin("brakka", 5000, std::nullopt));
  ASSERT_TRUE(log.finish("brakka", 5000, 18));
  const auto played = log.played("brakka", 9000);
  EXPECT_EQ(played.seconds, 60u);
  EXPECT_EQ(played.last_started_at, 5000u);
  EXPECT_EQ(log.played("other", 9000).seconds, 0u);
  EXPECT_FALSE(log.played("other", 9000).last_started_at);
  EXPECT_FALSE(fs::exists(dir / "play_time.json.tmp"));
}

TEST_F(PlayTimeFile, ARunIsCountedOnceWhoeverSeesItEnd) {
  ASSERT_TRUE(log.begin("brakka", 1000, kRunning));
  PlayTimeLog other_launcher(dir.path(), [](const ProcessMark&) { return false; });
  ASSERT_TRUE(other_launcher.finish("brakka", 1000, 40));
  ASSERT_TRUE(log.finish("brakka", 1000, 41));  // the same run, seen ending again
  ASSERT_TRUE(log.finish("brakka", 999, 41));   // a run that is not the open one
  EXPECT_EQ(log.read()["brakka"].total_seconds, 40u);
}

TEST_F(PlayTimeFile, RunsLeftOpenAreWatchedWhileTheyRunAndCountedToTheirLastSightingOnceEnded) {
  ASSERT_TRUE(log.begin("brakka", 1000, kRunning));
  ASSERT_TRUE(log.begin("ended", 1000, kEnded));
  ASSERT_TRUE(log.begin("unmarked", 1000, std::nullopt));
  // The launcher quits at 1100: runs still going are seen then; nothing is closed (their watches may
  // still be finishing).
  ASSERT_TRUE(log.see_running(1100));
  auto times = log.read();
  EXPECT_EQ(times["brakka"].run->seen_at, 1100u);
  EXPECT_EQ(times["ended"].run->seen_at, 1000u);
  ASSERT_TRUE(times["unmarked"].run);

  // The next start: the running game is handed back for watching, the others are settled.
  auto running = log.settle(1500);
  ASSERT_TRUE(running);
  ASSERT_EQ(running->size(), 1u);
  EXPECT_EQ((*running)[0].first, "brakka");
  EXPECT_EQ((*running)[0].second.started_at, 1000u);
  times = log.read();
  EXPECT_EQ(times["brakka"].run->seen_at, 1500u);
  EXPECT_EQ(times["ended"].total_seconds, 0u);
  EXPECT_FALSE(times["ended"].run);
  EXPECT_FALSE(times["unmarked"].run);

  // A new start of a game whose earlier run is still open counts that run up to the new start.
  ASSERT_TRUE(log.begin("brakka", 2000, kRunning));
  EXPECT_EQ(log.read()["brakka"].total_seconds, 1000u);
  EXPECT_EQ(log.read()["brakka"].run->started_at, 2000u);
}

TEST_F(PlayTimeFile, NothingOpenMeansNothingIsRewritten) {
  ASSERT_TRUE(log.begin("brakka", 1000, std::nullopt));
  ASSERT_TRUE(log.finish("brakka", 1000, 5));
  const auto written = fs::last_write_time(file());
  fs::last_write_time(file(), written - std::chrono::hours(1));
  ASSERT_TRUE(log.settle(2000));
  ASSERT_TRUE(log.see_running(2000));
  EXPECT_EQ(fs::last_write_time(file()), written - std::chrono::hours(1));
}

TEST_F(PlayTimeFile, ADamagedFileIsKeptAsideAndWhatReadsIsCarriedOn) {
  struct Case {
    std::string text;
    uint64_t brakka_total;  // after one more run of 10 s
    bool copy_kept;
  };
  const std::vector<Case> cases = {
      {"", 10, false},  // an empty file is not damage worth keeping: nothing was in it
      {"{not json", 10, true},
      {"[1, 2]", 10, true},
      {R"({"games": {"brakka": {"totalSeconds": 7}, "other": {"totalSeconds": -3}}})", 17, true},
      {R"({"games": {"brakka": {"totalSeconds": 7, "run": {"startedAt": "x"}}}})", 17, true},
      {R"({"games": {"brakka": {"totalSeconds": 7, "lastStartedAt": 1.5}}})", 17, true},
      {R"({"games": {"brakka": {"totalSeconds": 7, "lastStartedAt": null}}})", 17, false},
      {std::string(2 << 20, ' '), 10, true},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "play_time.damaged.json");
    write_text(file(), c.text);
    ASSERT_TRUE(log.begin("brakka", 100, std::nullopt));
    ASSERT_TRUE(log.finish("brakka", 100, 10));
    EXPECT_EQ(log.read()["brakka"].total_seconds, c.brakka_total) << c.text.substr(0, 80);
    EXPECT_EQ(fs::exists(dir / "play_time.damaged.json"), c.copy_kept) << c.text.substr(0, 80);
    if (c.copy_kept) {
      EXPECT_EQ(read_text(dir / "play_time.damaged.json"), c.text);
    }
    EXPECT_TRUE(play_times_from_json(parse_json(read_text(file()))));
  }
}

// A total edited up to the largest number stays there as runs are added: it never wraps to a few seconds.
TEST_F(PlayTimeFile, ATotalAtTheTopStaysThere) {
  write_text(file(), R"({"games": {"brakka": {"totalSeconds": 18446744073709551610, "run": {"startedAt": 5, "seenAt": 18446744073709551615}}}})");
  EXPECT_EQ(log.played("brakka", 9000).seconds, UINT64_MAX);
  ASSERT_TRUE(log.begin("brakka", 100, std::nullopt));
  ASSERT_TRUE(log.finish("brakka", 100, 10));
  EXPECT_EQ(log.read()["brakka"].total_seconds, UINT64_MAX);
}

// What a hostile program may leave in the file's place: reading gives nothing (and neither blocks nor
// takes memory), the next change moves it aside, as any damaged file, and writes a regular file anew.
TEST_F(PlayTimeFile, AnythingButASmallRegularFileIsMovedAside) {
  for (const auto& hostile : testing::hostile_files()) {
    fs::remove_all(dir / "play_time.damaged.json");
    hostile.plant(file());
    EXPECT_TRUE(testing::finishes_without_blocking([&] { EXPECT_EQ(log.played("brakka", 9000).seconds, 0u); }, file()))
        << hostile.name;
    EXPECT_TRUE(testing::finishes_without_blocking(
                    [&] {
                      EXPECT_TRUE(log.begin("brakka", 100, std::nullopt));
                      EXPECT_TRUE(log.finish("brakka", 100, 10));
                    },
                    dir / "play_time.damaged.json"))
        << hostile.name;
    EXPECT_EQ(log.read()["brakka"].total_seconds, 10u) << hostile.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file()))) << hostile.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "play_time.damaged.json"))) << hostile.name;
  }
}

// A launcher about to start a game holds it in the file, and holds it no longer once the run has begun
// (the run's own process then holds it) or the start did not happen. Holders and processes that have
// ended hold nothing; the launcher that holds a game is never refused by its own hold.
TEST_F(PlayTimeFile, AGameIsHeldForOneStartAtATime) {
  const ProcessMark window{201, "boot/window"};  // running
  const ProcessMark kivoctl{202, "boot/kivoctl"};
  PlayTimeLog seen_by(dir.path(), [&](const ProcessMark& mark) { return mark == kRunning || mark == window || mark == kivoctl; });

  ASSERT_TRUE(seen_by.hold_for_start("brakka", window));
  EXPECT_TRUE(seen_by.is_held_elsewhere("brakka", kivoctl));
  EXPECT_FALSE(seen_by.is_held_elsewhere("brakka", window));
  EXPECT_FALSE(seen_by.hold_for_start("brakka", kivoctl));
  EXPECT_TRUE(seen_by.hold_for_start("other", kivoctl));  // another game is free
  EXPECT_TRUE(seen_by.hold_for_start("brakka", window));

  seen_by.release_start("brakka", kivoctl);  // not its hold: nothing changes
  EXPECT_TRUE(seen_by.is_held_elsewhere("brakka", kivoctl));
  seen_by.release_start("brakka", window);
  EXPECT_FALSE(seen_by.is_held_elsewhere("brakka", kivoctl));

  // The run that began is held by its process while it runs, whoever began it.
  ASSERT_TRUE(seen_by.hold_for_start("brakka", window));
  ASSERT_TRUE(seen_by.begin("brakka", 1000, kRunning));
  EXPECT_FALSE(seen_by.read()["brakka"].starting);
  EXPECT_TRUE(seen_by.is_held_elsewhere("brakka", window));
  EXPECT_FALSE(seen_by.hold_for_start("brakka", kivoctl));
  ASSERT_TRUE(seen_by.finish("brakka", 1000, 30));
  EXPECT_TRUE(seen_by.hold_for_start("brakka", kivoctl));

  // A launcher that died while starting, and a run whose process has ended, hold nothing.
  ASSERT_TRUE(log.hold_for_start("ended", kEnded));
  EXPECT_TRUE(log.hold_for_start("ended", kRunning));
  ASSERT_TRUE(log.begin("ended", 2000, kEnded));
  EXPECT_TRUE(log.hold_for_start("ended", kRunning));
  EXPECT_EQ(log.read()["ended"].starting, kRunning);
  EXPECT_EQ(seen_by.read()["brakka"].total_seconds, 30u);
}

// Two launchers (the window and kivoctl) ending runs at the same time lose none of them.
TEST_F(PlayTimeFile, ConcurrentChangesFromTwoLaunchersAllCount) {
  PlayTimeLog other(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      PlayTimeLog& mine = t % 2 ? other : log;
      const std::string game = "game" + std::to_string(t);
      for (uint64_t run = 1; run <= 10; ++run) {
        ASSERT_TRUE(mine.begin(game, run * 100, std::nullopt));
        ASSERT_TRUE(mine.finish(game, run * 100, 1));
      }
    });
  for (auto& thread : threads) thread.join();
  const auto times = log.read();
  ASSERT_EQ(times.size(), 4u);
  for (const auto& [id, time] : times) EXPECT_EQ(time.total_seconds, 10u) << id;
}

TEST(PlayTimeWithoutFolder, NothingIsKeptAndNothingFails) {
  PlayTimeLog log(std::nullopt);
  EXPECT_TRUE(log.begin("brakka", 1, std::nullopt));
  EXPECT_TRUE(log.finish("brakka", 1, 5));
  EXPECT_TRUE(log.read().empty());
}

}  // namespace
}  // namespace kivo
