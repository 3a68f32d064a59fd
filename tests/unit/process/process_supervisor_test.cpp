/*
 * Follows a watched game from registration to its end and checks what comes out: published events,
 * removed session files, the restored window, the presence update and the recorded play time. The
 * fixture hands the supervisor a process whose wait blocks until the test fulfils the promise
 * `end`, so each test picks the moment and the kind of ending. The watch runs apart from the
 * test's own thread; tests therefore release the end, poll the recorded events, and only then look
 * at the side effects.
 */
#include "process/process_supervisor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

// A process whose end the test decides.
class ScriptedProcess final : public GameProcess {
 public:
  explicit ScriptedProcess(std::shared_future<std::expected<GameExit, std::string>> end) : end_(std::move(end)) {}
  uint32_t pid() const override { return 4242; }
  // Blocks until the test sets the promise. A shared future can be read again and gives the same
  // result, whereas a plain one is spent after the first get.
  std::expected<GameExit, std::string> wait() override { return end_.get(); }

 private:
  std::shared_future<std::expected<GameExit, std::string>> end_;
};

class RecordingWindow final : public WindowControl {
 public:
  bool has_main_window() const override { return true; }
  void minimize_main() override {}
  void restore_main() override { restored = true; }
  void exit_launcher(int) override {}
  // Atomic because the watch may call restore_main on another thread than the one on which the
  // test reads the flag.
  std::atomic<bool> restored = false;
};

class Supervision : public ::testing::Test {
 protected:
  // Registers and watches a game that ends as `end` says once released.
  void watch(std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    // Uses the pid that ScriptedProcess reports. A failed ASSERT here leaves only this helper, not
    // the calling test, which would go on with no monitor started.
    ASSERT_TRUE(supervisor->register_game("brakka", 4242));
    fs::create_directories(game / "client");
    write_text(game / ".kivo-sso-session.json", "{}");
    write_text(game / "client/.kivo-sso-session.json", "{}");
    // Not in the list of files handed to the context below, and the normal-end test expects it to
    // survive the tidying.
    write_text(game / "brk_auth.txt", "a:b");
    // A promise gives out its future only once, so a test that calls watch again must put a new
    // promise in `end` first.
    MonitorContext context{"brakka", "Brakka", game, testing::brakka_layout(), std::make_unique<ScriptedProcess>(end.get_future().share()),
                           started, kStartedUnix, window,
                           [this](PresenceActivity a) { presence.push_back(std::move(a)); },
                           {game / ".kivo-sso-session.json", game / "client/.kivo-sso-session.json"}};
    supervisor->start_monitor(std::move(context));
  }
  // Waits (bounded) until the watch has published its last event.
  std::vector<Json> states_after_end(size_t expected_count) {
    // Gives up after 2000 waits of 5 ms, about ten seconds, and returns whatever has arrived;
    // callers must check the size before indexing.
    for (int i = 0; i < 2000 && events->payloads(event_names::game_process_state).size() < expected_count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return events->payloads(event_names::game_process_state);
  }

  // Declaration order matters from here on: game and play_time are built from dir, and supervisor
  // from events and play_time, so each must come after what it uses.
  testing::TempDir dir;
  fs::path game = dir / "game";
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  static constexpr uint64_t kStartedUnix = 1'700'000'000;
  std::shared_ptr<PlayTimeLog> play_time = std::make_shared<PlayTimeLog>(dir / "data");
  std::shared_ptr<ProcessSupervisor> supervisor = std::make_shared<ProcessSupervisor>(events, play_time);
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::vector<PresenceActivity> presence;
  std::promise<std::expected<GameExit, std::string>> end;
};

TEST_F(Supervision, NormalEndPublishesExitedOnlyAndTidiesUp) {
  // Starting 1.5 s in the past makes the expected runtime_secs of 1 show that part seconds are cut
  // off, not rounded up to 2.
  watch(std::chrono::steady_clock::now() - std::chrono::milliseconds(1500));
  EXPECT_TRUE(supervisor->is_running("brakka"));
  ASSERT_EQ(supervisor->running_games().size(), 1u);
  EXPECT_EQ(supervisor->running_games()[0].pid, 4242u);
  end.set_value(GameExit{0, 0});

  // Nothing below waits again, so these checks hold only if the files, the registration, the
  // window and the presence are dealt with before game_exited is published.
  auto states = states_after_end(1);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].dump(), R"({"type":"game_exited","payload":{"game_id":"brakka","exit_code":0,"runtime_secs":1}})");
  EXPECT_FALSE(supervisor->is_running("brakka"));
  EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
  EXPECT_FALSE(fs::exists(game / "client/.kivo-sso-session.json"));
  EXPECT_TRUE(fs::exists(game / "brk_auth.txt"));
  EXPECT_TRUE(window->restored);
  ASSERT_EQ(presence.size(), 1u);
  auto* idle = std::get_if<IdleActivity>(&presence[0]);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->game_title, "Brakka");
  EXPECT_FALSE(idle->large_image_key);
}

TEST_F(Supervision, CrashPublishesCrashedWithLogTailThenExited) {
  write_text(game / "client/log.txt", "boom\n");
  watch();
  // No exit code, a signal, and Wine's report as the third value. The missing code must reach both
  // events as null instead of an invented number.
  end.set_value(GameExit{std::nullopt, SIGSEGV, "Unhandled exception: page fault\nBacktrace:"});
  auto states = states_after_end(2);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["type"], "game_crashed");
  const auto& crash = states[0]["payload"];
  // Collects the keys in the order the payload holds them, so this pins the order of the fields as
  // well as their names; sorted keys would put exit_code first.
  std::vector<std::string> keys;
  for (const auto& [key, value] : crash.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"game_id", "exit_code", "runtime_secs", "summary", "log_tail"}));
  EXPECT_TRUE(crash["exit_code"].is_null());
  EXPECT_NE(crash["summary"].get<std::string>().find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(crash["log_tail"], "[Log: log.txt]\nboom\n\n[Wine crash report]\nUnhandled exception: page fault\nBacktrace:");
  EXPECT_EQ(states[1]["type"], "game_exited");
  EXPECT_TRUE(states[1]["payload"]["exit_code"].is_null());
}

TEST_F(Supervision, FailedWaitPublishesErrorAndStillTidiesUp) {
  watch();
  // Without a GameExit there is nothing to classify: one game_error takes the place of
  // game_crashed and game_exited, yet the game is still unregistered and its session files
  // removed.
  end.set_value(std::unexpected(std::string("No child processes")));
  auto states = states_after_end(1);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].dump(), R"({"type":"game_error","payload":{"game_id":"brakka","error":"Process monitoring error: No child processes"}})");
  EXPECT_FALSE(supervisor->is_running("brakka"));
  EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
}

// Every end counts its run time, a crash and a failed wait too; the run is open while the game runs.
TEST_F(Supervision, EveryEndAddsItsRunTimeToThePlayTime) {
  struct Case {
    std::chrono::seconds ran;
    std::expected<GameExit, std::string> end;
    uint64_t total_after;
  };
  // The totals accumulate over the rows: 2, then 2 + 3600 = 3602, then 3602 + 5 = 3607. The last
  // row has no exit result at all, so its seconds can only come from the start time given to
  // watch.
  const std::vector<Case> cases = {{std::chrono::seconds(2), GameExit{0, 0}, 2},
                                   {std::chrono::seconds(3600), GameExit{1, 0}, 3602},
                                   {std::chrono::seconds(5), std::unexpected(std::string("wait failed")), 3607}};
  size_t events_seen = 0;
  for (const auto& c : cases) {
    end = {};
    watch(std::chrono::steady_clock::now() - c.ran);
    // The run may not be in the log yet when watch returns. Waiting for it keeps the dereference
    // on the next line from reading an empty optional.
    for (int i = 0; i < 2000 && !play_time->read()["brakka"].run; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(play_time->read()["brakka"].run->started_at, kStartedUnix);
    end.set_value(c.end);
    // The sink keeps the events of earlier rows, so the count to wait for is a running sum: 1
    // after the normal end, 3 after the crash, 4 after the failed wait.
    events_seen += c.end && c.end->exit_code != 0 ? 2 : 1;  // a crash: "game_crashed" and "game_exited"
    states_after_end(events_seen);
    const auto time = play_time->read()["brakka"];
    EXPECT_EQ(time.total_seconds, c.total_after);
    EXPECT_EQ(time.last_started_at, kStartedUnix);
    EXPECT_FALSE(time.run);
  }
}

// The refusal must leave the first entry untouched: pid 1 is still listed afterwards, not 2.
TEST_F(Supervision, SecondRegistrationOfOneGameIsRefused) {
  ASSERT_TRUE(supervisor->register_game("brakka", 1));
  auto second = supervisor->register_game("brakka", 2);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_json().dump(),
            R"({"kind":"conflict","message":"An instance of 'brakka' is already running."})");
  EXPECT_EQ(supervisor->running_games()[0].pid, 1u);
}

class FailingSink final : public EventSink {
 public:
  Status emit(std::string_view, const Json&) override { return fail(LauncherError::other("page gone")); }
};

TEST(SupervisorEvents, EmitFailureIsWrittenToStandardError) {
  ProcessSupervisor supervisor(std::make_shared<FailingSink>());
  ::testing::internal::CaptureStderr();
  // publish_state hands no error back to its caller, so standard error is the only place where
  // this test can see that the sink failed.
  supervisor.publish_state(GameProcessState::starting("brakka"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[process] failed to emit event: page gone\n");
}

}  // namespace
}  // namespace kivo
