/*
 * Starts games through the launch_game command of an app inside the test process and checks what
 * the game receives, which events are published and what stays on disk. The game is usually a
 * shell script written under the name of the Windows program. A test signs in by putting a session
 * straight into the auth state, writes the script, launches, and waits for the last event before
 * it reads the outcome, because the launch replies while the game may still be running.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "patcher/patcher_state.hpp"
#include "support/run_time_text.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::any_run_time;
using testing::read_text;
using testing::write_text;

// Writes what the game received into run.txt of its working folder.
constexpr const char* kRecordingGame =
    "{ echo \"cwd=$(pwd)\"; echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done;"
    "  env | grep -E '^(KIVO_|BRK_|WINEDLLOVERRIDES)' | sort; } > \"$PWD/run.txt\"\n";

// Records what the launcher asks of its window instead of doing it. The fields are atomic so that
// a test may read them while another thread sets them; an exit code of -1 means no exit was asked
// for.
class FakeWindow final : public WindowControl {
 public:
  bool has_main_window() const override { return true; }
  void minimize_main() override { minimized = true; }
  void restore_main() override { restored = true; }
  void exit_launcher(int code) override { exit_code = code; }
  std::atomic<bool> minimized = false, restored = false;
  std::atomic<int> exit_code = -1;
};

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    t.start([this](CoreOptions& o) { o.window = window; });
  }
  void TearDown() override {
    // Ends scripts that would outlive the test, such as the ones that sleep for 30 seconds.
    for (auto pid : to_kill) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Needs no login server. The name, token and id set here come back in the game's environment as
  // BRK_AUTH "ana:tok-1" and KIVO_SSO_AID "5".
  void sign_in() {
    Session session;
    session.token = "tok-1";
    session.expires_at = unix_now() + 3600;
    session.user.username = "ana";
    session.user.id = 5;
    t.app->auth->set_session(session);
  }
  static void write_executable(const fs::path& path, const std::string& text) {
    write_text(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  }
  // The "#!" line lets the system run the script directly despite its .exe name, so no Wine is
  // needed; a file starting with "MZ" takes the Wine path instead.
  void fake_game(const std::string& body) { write_executable(game / "Brakka.exe", "#!/bin/sh\n" + body); }
  CommandReply launch(Json args = Json::object()) {
    args["gameId"] = "brakka";
    return t.call("launch_game", args);
  }
  std::vector<Json> states() const { return t.events->payloads(event_names::game_process_state); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& s : states()) out.push_back(s["type"]);
    return out;
  }
  // Waits (bounded) for the game's last event.
  std::vector<std::string> types_at_end() {
    // Up to 3000 waits of 10 ms, about 30 seconds. game_crashed does not end the wait, because
    // game_exited follows it. After a timeout the events seen so far are returned, and the
    // caller's comparison shows what is missing.
    for (int i = 0; i < 3000; ++i) {
      auto seen = types();
      if (!seen.empty() && (seen.back() == "game_exited" || seen.back() == "game_error")) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return types();
  }
  // Also notes the process for TearDown, so a launch whose game may outlast the test should go
  // through here.
  uint32_t launched_pid(const CommandReply& reply) {
    EXPECT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
    auto pid = reply.value.is_number() ? reply.value.get<uint32_t>() : 0u;
    to_kill.push_back(pid);
    return pid;
  }
  std::map<std::string, std::vector<std::string>> run_record(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      out[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return out;
  }

  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  testing::TestApp t;
  // Initialised from t, so it has to stay declared after it.
  fs::path game = t.dir / "data/com.kivo.client/games/brakka";
  std::vector<uint32_t> to_kill;
};

TEST_F(Launch, GameReceivesIdentityAndEndsNormally) {
  sign_in();
  // The second of sleep keeps the game running for the two queries below and makes the run time at
  // least 1.
  fake_game(std::string("sleep 1\n") + kRecordingGame);
  fs::create_directories(game / "client");
  write_text(game / "launcher_config.json", R"({"profiles": {"prod": {"game_port": 31000}}})");
  auto pid = launched_pid(launch({{"serverAddress", "10.9.9.9"}}));
  EXPECT_TRUE(t.call("is_game_running", {{"gameId", "brakka"}}).value.get<bool>());
  EXPECT_EQ(t.call("get_running_games").value.dump(), Json::array({Json::array({"brakka", pid})}).dump());

  EXPECT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_exited"}));
  // The indexes follow the order just checked: 1 is game_running, 2 is game_exited.
  auto s = states();
  EXPECT_EQ(s[1]["payload"]["pid"], pid);
  EXPECT_EQ(s[2]["payload"]["exit_code"], 0);
  EXPECT_GE(s[2]["payload"]["runtime_secs"].get<uint64_t>(), 1u);

  // The script has ended by now, so its record is complete.
  auto run = run_record(game / "run.txt");
  EXPECT_EQ(run["cwd"], std::vector<std::string>{game.string()});
  EXPECT_EQ(run["argc"], std::vector<std::string>{"10"});
  EXPECT_EQ(run["arg"].back(), "-server=10.9.9.9");
  EXPECT_EQ(run["BRK_AUTH"], std::vector<std::string>{"ana:tok-1"});
  EXPECT_EQ(run["BRK_SERVER_PORT"], std::vector<std::string>{"31000"});
  EXPECT_EQ(run["KIVO_SSO_AID"], std::vector<std::string>{"5"});
  // Indexing the map gives an empty list for a variable the game did not see.
  EXPECT_TRUE(run["WINEDLLOVERRIDES"].empty());  // a native program gets no Wine settings

  EXPECT_FALSE(t.call("is_game_running", {{"gameId", "brakka"}}).value.get<bool>());
  EXPECT_EQ(t.call("get_running_games").value.dump(), "[]");
  // The session files are gone once the game has ended, while brk_auth.txt and no_patch.txt stay.
  EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
  EXPECT_FALSE(fs::exists(game / "client/.kivo-sso-session.json"));
  EXPECT_TRUE(fs::exists(game / "brk_auth.txt"));
  EXPECT_TRUE(fs::exists(game / "client/no_patch.txt"));
}

// The same in the sandbox, which ends with the game's status and gives a signal N as 128 + N.
TEST_F(Launch, NonZeroExitAndFaultSignalAreCrashesWithLogTail) {
  sign_in();
  write_text(game / "client/log.txt", "renderer init failed\n");
  struct Case {
    bool sandboxed;
    std::string body;
    // Null where a signal ended the game, as there is no exit code to report then, in the sandbox
    // as well.
    Json exit_code;
    std::string summary_part;
  } cases[] = {{false, "exit 1\n", 1, "exited unexpectedly after Ns (exit code 1)"},
               {false, "kill -SEGV $$\n", nullptr, "(SIGSEGV)"},
               {true, "exit 1\n", 1, "exited unexpectedly after Ns (exit code 1)"},
               {true, "kill -SEGV $$\n", nullptr, "(SIGSEGV)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + (c.sandboxed ? " in the sandbox" : ""));
    // Changes a copy of the current settings, so the other settings keep their values from case to
    // case.
    auto settings = t.app->settings->get();
    settings.sandbox_game = c.sandboxed;
    t.app->settings->set(settings);
    // Without this, types_at_end would find the game_exited of the case before and return at once.
    t.events->clear();
    fake_game("echo $$ > \"$PWD/pid.txt\"\n" + c.body);  // the sandbox's own process numbers start again
    launched_pid(launch());
    EXPECT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_crashed", "game_exited"}));
    auto crash = states()[2]["payload"];
    EXPECT_EQ(crash["exit_code"], c.exit_code);
    EXPECT_NE(any_run_time(crash["summary"].get<std::string>()).find(c.summary_part), std::string::npos) << crash["summary"];
    EXPECT_EQ(crash["log_tail"], "[Log: log.txt]\nrenderer init failed");
    // Checks both ways: in the sandbox the script sees itself as process 2, and outside it must
    // not.
    EXPECT_EQ(read_text(game / "pid.txt") == "2\n", c.sandboxed);
  }
}

TEST_F(Launch, RunningGameIsRefusedUntilItEnds) {
  sign_in();
  // exec puts sleep in the shell's place under the same process number, so the signal sent below
  // reaches the sleeping program itself and leaves no child behind.
  fake_game("exec sleep 30\n");
  auto pid = launched_pid(launch());
  auto second = launch();
  ASSERT_EQ(second.kind, CommandReply::Kind::Error);
  EXPECT_EQ(second.value.dump(), R"({"kind":"conflict","message":"Game 'brakka' is already running."})");

  ::kill(static_cast<pid_t>(pid), SIGTERM);  // not a fault signal: a short run still counts as a crash
  EXPECT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_crashed", "game_exited"}));
  EXPECT_EQ(any_run_time(states()[2]["payload"]["summary"].get<std::string>()), "Game process terminated unexpectedly after Ns.");
}

TEST_F(Launch, RefusalsBeforeAnythingIsWritten) {
  fake_game("exit 0\n");
  // A token of blanks counts as none, and nobody is signed in to supply another.
  auto no_session = launch({{"sessionToken", "   "}});
  EXPECT_EQ(no_session.value.dump(), R"({"kind":"unauthorized","message":"Your session has expired. Please sign in again."})");
  EXPECT_FALSE(fs::exists(game / "brk_auth.txt"));

  sign_in();
  // Takes the patcher's job for the game by hand, which makes the launch see an update in progress
  // without running one.
  auto job = t.app->patcher->jobs().register_job("brakka");
  ASSERT_TRUE(job);
  EXPECT_EQ(launch().value.dump(), R"({"kind":"conflict","message":"Game 'brakka' is currently updating or verifying."})");
  // A refused launch publishes nothing, not even game_starting.
  EXPECT_TRUE(types().empty());
}

TEST_F(Launch, FailedStartsPublishGameError) {
  sign_in();
  // A second app is needed because the environment has to be set before start, and the fixture's
  // app is already running. Both ways to Wine are closed: WINE names a missing file and PATH a
  // folder without programs.
  testing::TestApp without_wine;  // a core whose environment names no usable Wine
  without_wine.env.set("WINE", "/nonexistent/wine");
  without_wine.env.set("PATH", (t.dir / "empty").string());
  without_wine.start();
  without_wine.app->auth->set_session(*t.app->auth->current_session());
  const fs::path other_game = without_wine.dir / "data/com.kivo.client/games/brakka";
  write_text(other_game / "Brakka.exe", "MZ");
  auto reply = without_wine.call("launch_game", {{"gameId", "brakka"}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.value["kind"], "io");
  auto events = without_wine.events->payloads(event_names::game_process_state);
  // Stops the test here if an event is missing, since the lines below index the second one.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["type"], "game_error");
  EXPECT_EQ(events[1]["payload"]["error"].get<std::string>(),
            "Failed to spawn process '" + (other_game / "Brakka.exe").string() + "': " + reply.value["message"].get<std::string>());
  EXPECT_NE(reply.value["message"].get<std::string>().find("Wine is needed"), std::string::npos);
  // No live token stays behind in the session files of a game that did not start.
  EXPECT_FALSE(fs::exists(other_game / ".kivo-sso-session.json"));
  EXPECT_TRUE(fs::exists(other_game / "brk_auth.txt"));

  // A folder where the launch script cannot be written leaves nothing to start.
  write_text(t.dir / "blocker", "");
  // "blocker" is a plain file, so no folder can be made below it. The error names bin/game.cmd,
  // the script that could not be written.
  auto missing = launch({{"installPath", (t.dir / "blocker/game").string()}});
  EXPECT_EQ(missing.value.dump(), Json({{"kind", "notFound"},
                                        {"message", "Executable not found at '" + (t.dir / "blocker/game/bin/game.cmd").string() + "'"}})
                                      .dump());

  // The same for a folder that exists but holds nothing to start (and no room for the launch script).
  const fs::path no_program = t.dir / "no-program";
  // The client folder can take files but "bin" cannot become a folder. So brk_auth.txt is written
  // and stays, while the session files must be gone after the failure.
  fs::create_directories(no_program / "client");
  write_text(no_program / "bin", "a file where the script's folder would go");
  EXPECT_EQ(launch({{"installPath", no_program.string()}}).value["kind"], "notFound");
  EXPECT_FALSE(fs::exists(no_program / ".kivo-sso-session.json"));
  EXPECT_FALSE(fs::exists(no_program / "client/.kivo-sso-session.json"));
  EXPECT_TRUE(fs::exists(no_program / "client/brk_auth.txt"));
}

TEST_F(Launch, LaunchBehaviourMinimizesOrExits) {
  sign_in();
  fake_game("exit 0\n");
  t.app->settings->set({std::nullopt, LaunchBehavior::MinimizeOnLaunch});
  launched_pid(launch());
  // Read without waiting: the window has to be minimized by the time the launch replies, and below
  // restored by the time game_exited is seen.
  EXPECT_TRUE(window->minimized);
  EXPECT_EQ(types_at_end().back(), "game_exited");
  EXPECT_TRUE(window->restored);

  t.events->clear();
  fake_game("exec sleep 30\n");
  t.app->settings->set({std::nullopt, LaunchBehavior::ExitOnLaunch});
  auto pid = launched_pid(launch());
  EXPECT_GT(pid, 0u);
  // The fake only stores the code, so the test goes on and can still read the events.
  EXPECT_EQ(window->exit_code, 0);
  EXPECT_EQ(types(), (std::vector<std::string>{"game_starting", "game_running"}));
}

// A game started by a launcher that exits as it starts it keeps running; the next launcher to start finds
// its run open, watches the game to its end and counts the run from its start.
TEST_F(Launch, PlayTimeOfAGameThatOutlivesItsLauncherCountsWhenTheNextOneSeesItEnd) {
  sign_in();
  fake_game("exec sleep 3\n");
  t.app->settings->set({std::nullopt, LaunchBehavior::ExitOnLaunch});
  launched_pid(launch());
  const auto open = t.call("get_play_time", {{"gameId", "brakka"}}).value;
  // The game sleeps for 3 seconds, so a total of at most 1 shows that the open run is not yet
  // counted in full.
  EXPECT_LE(open["totalSeconds"].get<uint64_t>(), 1u);
  const auto started = open["lastStartedAt"].get<uint64_t>();
  EXPECT_GE(started, unix_now() - 5);

  testing::TestApp next;
  // The same environment gives the second app the same data folder, and with it the run left open
  // there.
  next.env = t.env;
  next.start();
  auto counted = [&] { return next.call("get_play_time", {{"gameId", "brakka"}}).value; };
  // The "run" entry in the file marks a run still open. Waits up to about 10 seconds for it to
  // disappear, which happens once the end of the game has been counted.
  for (int i = 0; i < 1000 && read_text(t.dir / "data/com.kivo.client/play_time.json").find("\"run\"") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The bounds of 2 and 6 leave room around the 3 second sleep for whole-second rounding and a
  // slow machine.
  EXPECT_GE(counted()["totalSeconds"].get<uint64_t>(), 2u);
  EXPECT_LE(counted()["totalSeconds"].get<uint64_t>(), 6u);
  // Counting the run must not move its start to the moment the second launcher found it.
  EXPECT_EQ(counted()["lastStartedAt"], started);
}

}  // namespace
}  // namespace kivo
