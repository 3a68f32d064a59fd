#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "patcher/patcher_state.hpp"
#include "platform/wine_libraries.hpp"
#include "support/run_time_text.hpp"
#include "support/shell_command.hpp"
#include "wine_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::DemoSwitches;
using testing::read_text;
using testing::write_text;

using WineLaunch = testing::WineGameTest;

// The game's exit code as Windows gives it, not the low byte Wine's own process keeps; Wine's crash
// report joins the game's log tail.
TEST_F(WineLaunch, CrashesKeepTheFullWindowsExitCode) {
  struct Case {
    std::string switches;
    int32_t exit_code;
    std::string summary;
    std::string tail_start;
    bool wine_report;
  } cases[] = {
      {"--crash --write-crash-log --run-seconds 0", -1073741819,
       "Game crashed with Access Violation (0xC0000005). Clearing Shader/Game Cache or switching to Native DirectX 9 "
       "(Compatibility Mode) fixes this.",
       "[Log: new_brk_logon.jsonl]\n{\"event\":\"renderer_init\",\"ok\":true}", true},
      {"--exit-code 0xC0000135 --run-seconds 0", -1073741515,
       "Game exited with 0xC0000135 (Missing Visual C++ / DirectX DLL dependency). Try switching renderer to Native "
       "DirectX 9 or running Repair.",
       "No recent crash log entries recorded.", false},
      // Wine's own status would say 1 here: a code whose low byte is 0 must not read as success.
      {"--exit-code 0x100 --run-seconds 0", 256,
       "Game process exited unexpectedly after Ns (exit code 256). If you experienced a black screen or DirectX "
       "error, try switching to Native DirectX 9 or clearing the game cache.",
       "No recent crash log entries recorded.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    t.events->clear();
    fs::remove_all(game / "client/logs");
    DemoSwitches switches(c.switches);
    ASSERT_EQ(launch().kind, CommandReply::Kind::Value);
    ASSERT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_crashed", "game_exited"}));
    const auto crash = states()[2]["payload"];
    EXPECT_EQ(crash["exit_code"], c.exit_code);
    EXPECT_EQ(testing::any_run_time(crash["summary"].get<std::string>()), c.summary);
    const auto tail = crash["log_tail"].get<std::string>();
    EXPECT_TRUE(tail.starts_with(c.tail_start)) << tail;
    const auto report = tail.find("\n\n[Wine crash report]\nUnhandled exception: page fault on write access to "
                                  "0x0000000000000000 in 64-bit code");
    EXPECT_EQ(report != std::string::npos, c.wine_report) << tail;
    if (c.wine_report) {
      EXPECT_NE(tail.find("\nBacktrace:\n", report), std::string::npos) << tail;
      EXPECT_NE(tail.find("\nModules:\n", report), std::string::npos) << tail;
    }
    EXPECT_EQ(states()[3]["payload"]["exit_code"], c.exit_code);
    EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
  }
}

// The watched process lives as long as the Windows program: a starter killed under a running game does
// not end the watch, and the hand-over files stay until the game's real end. In the sandbox the watched
// process is bwrap's, and the starter inside, which runs on without it, still tells the end.
TEST_F(WineLaunch, GameThatOutlivesItsStarterIsStillFollowed) {
  DemoSwitches switches("--run-seconds 4");
  for (bool sandboxed : {false, true}) {
    SCOPED_TRACE(sandboxed ? "in the sandbox" : "without the sandbox");
    auto settings = t.app->settings->get();
    settings.sandbox_game = sandboxed;
    t.app->settings->set(settings);
    t.events->clear();
    auto reply = launch();
    ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(reply.value.get<uint32_t>()), SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(t.call("is_game_running", {{"gameId", "brakka"}}).value.get<bool>());
    EXPECT_TRUE(fs::exists(game / ".kivo-sso-session.json"));

    EXPECT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_exited"}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(states()[2]["payload"]["exit_code"], 0);  // asked again from the Windows side, or told by the starter
    EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
    EXPECT_FALSE(t.call("is_game_running", {{"gameId", "brakka"}}).value.get<bool>());
  }
}

// The launch script runs through Wine's cmd. Its exit code is the watched end; a program it hands over
// to with `start` runs on by itself, as on Windows.
TEST_F(WineLaunch, LaunchScriptRunsThroughWinesCommandInterpreter) {
  fs::create_directories(t.dir / "empty");
  ASSERT_EQ(launch({{"installPath", (t.dir / "empty").string()}}).kind, CommandReply::Kind::Value);
  ASSERT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_crashed", "game_exited"}));
  EXPECT_EQ(states()[2]["payload"]["exit_code"], 1);

  // The interpreter road: the demo program stands in for the interpreter, and writes its crash log when
  // it ends, three seconds after the script has handed over.
  t.events->clear();
  fs::create_directories(game / "runtime");
  fs::rename(game / "Brakka.exe", game / "runtime/pythonw.exe");
  write_text(game / "brk_launcher.py", "print('brakka')\n");
  DemoSwitches switches("--run-seconds 3 --write-crash-log");
  ASSERT_EQ(launch().kind, CommandReply::Kind::Value);
  ASSERT_EQ(types_at_end(), (std::vector<std::string>{"game_starting", "game_running", "game_exited"}));
  EXPECT_EQ(states()[2]["payload"]["exit_code"], 0);
  EXPECT_LT(states()[2]["payload"]["runtime_secs"].get<uint64_t>(), 3u);
  const fs::path log = game / "runtime/client/logs/new_brk_logon.jsonl";  // beside the program that wrote it
  EXPECT_FALSE(fs::exists(log));
  for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(log)) << "the handed-over program ran on";
}

// Bad input ends in a "game_error" that says what is wrong; nothing is left running and the session
// files are gone.
TEST_F(WineLaunch, UnusablePrefixWineOrProgramGivesAClearError) {
  testing::TempDir dir;
  write_text(dir / "a-file", "");
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  write_text(dir / "not-wine", "just text");
  struct Case {
    std::string name;
    std::string prefix;
    std::string wine;
    std::string program;
    std::string error;
  } cases[] = {
      {"prefix is a file", (dir / "a-file").string(), "", "",
       "the Wine prefix '" + (dir / "a-file").string() + "' is not a folder"},
      {"prefix of another user", (dir / "theirs").string(), "", "",
       "the Wine prefix '" + (dir / "theirs").string() + "' belongs to another user"},
      {"prefix that cannot be made", (dir / "a-file/prefix").string(), "", "",
       "could not prepare the Wine prefix '" + (dir / "a-file/prefix").string() + "': wineboot ended with"},
      {"WINE names a file that is no program", "", (dir / "not-wine").string(), "",
       "WINE names '" + (dir / "not-wine").string() + "', which is not a program"},
      {"WINE names a program that is not Wine", "", "/bin/true", "",
       "Wine ('/bin/true') ended without starting the game (exit status 0)"},
      {"the game is not a Windows program", "", "", "MZ, and then nothing a loader could use\n",
       "Bad EXE format for the program."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp app;
    app.env.set("WINEPREFIX", c.prefix.empty() ? testing::shared_wine_prefix().string() : c.prefix);
    if (!c.wine.empty()) app.env.set("WINE", c.wine);
    app.start();
    app.app->auth->set_session(*t.app->auth->current_session());
    const fs::path folder = app.dir / "data/com.kivo.client/games/brakka";
    testing::install_demo_game(folder);
    if (!c.program.empty()) write_text(folder / "Brakka.exe", c.program);

    auto reply = app.call("launch_game", {{"gameId", "brakka"}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error) << reply.value.dump();
    EXPECT_EQ(reply.value["kind"], "io");
    const auto message = reply.value["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    auto events = app.events->payloads(event_names::game_process_state);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["payload"]["error"], "Failed to spawn process '" + (folder / "Brakka.exe").string() + "': " + message);
    EXPECT_FALSE(app.call("is_game_running", {{"gameId", "brakka"}}).value.get<bool>());
    EXPECT_FALSE(fs::exists(folder / ".kivo-sso-session.json"));
    EXPECT_TRUE(testing::own_children().empty());
  }
}

// A first launch into a prefix that does not exist prepares it, then runs the game; while it prepares,
// the game counts as running (still without a process id) and a second launch is refused.
TEST_F(WineLaunch, FirstLaunchPreparesAMissingPrefixAndRefusesASecondLaunchMeanwhile) {
  testing::TestApp app;
  const fs::path prefix = app.dir / "fresh-prefix";
  app.env.set("WINEPREFIX", prefix.string());
  app.start();
  app.app->auth->set_session(*t.app->auth->current_session());
  testing::install_demo_game(app.dir / "data/com.kivo.client/games/brakka");
  DemoSwitches switches("--run-seconds 0");

  std::thread first([&] { EXPECT_EQ(app.call("launch_game", {{"gameId", "brakka"}}).kind, CommandReply::Kind::Value); });
  for (int i = 0; i < 1000 && app.events->payloads(event_names::game_process_state).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(app.call("get_running_games").value.dump(), R"([["brakka",0]])");
  EXPECT_EQ(app.call("launch_game", {{"gameId", "brakka"}}).value.dump(),
            R"({"kind":"conflict","message":"Game 'brakka' is already running."})");
  first.join();

  std::vector<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    seen.clear();
    for (const auto& s : app.events->payloads(event_names::game_process_state)) seen.push_back(s["type"]);
    if (!seen.empty() && seen.back() == "game_exited") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"game_starting", "game_running", "game_exited"}));
  EXPECT_TRUE(fs::exists(prefix / ".update-timestamp"));
  auto stopped = testing::run_shell("WINEPREFIX='" + prefix.string() + "' wineserver -k 2>/dev/null");
  (void)stopped;
}

// Diagnostics read Wine's real system32, and a game installed on the prefix's drive C: is found there,
// with its caches counted and cleared in place.
TEST_F(WineLaunch, DiagnosticsReadTheRealPrefix) {
  testing::TestApp app;
  const fs::path prefix = app.dir / "prefix";
  testing::copy_shared_prefix(prefix);
  app.env.set("WINEPREFIX", prefix.string());
  app.start();
  const fs::path installed = prefix / "drive_c/Games/Brakka";
  testing::install_demo_game(installed);
  fs::remove(installed / "client/x64/d3d9.dll");  // so that only the system folder can vouch for Direct3D 9
  write_text(installed / "client/x64/brakka.dxvk-cache", std::string(300, 'c'));
  write_text(installed / "logs/session.log", std::string(200, 'l'));

  auto report = app.call("diagnose_game_environment", {{"gameId", "brakka"}});
  ASSERT_EQ(report.kind, CommandReply::Kind::Value) << report.value.dump();
  EXPECT_EQ(report.value["installDir"], (prefix / "dosdevices/c:/Games/Brakka").string());
  EXPECT_EQ(report.value["vulkanSupported"], host_has_vulkan_driver(process_environment()));
  EXPECT_EQ(report.value["d3d9CompilerPresent"], true);  // Wine's own d3dx9_43.dll and d3d9.dll
  EXPECT_EQ(report.value["vcRuntimePresent"], true);     // Wine's own vcruntime140.dll
  EXPECT_EQ(report.value["cacheFilesCount"], 2);
  EXPECT_EQ(report.value["cacheSizeBytes"], 500);
  auto cleared = app.call("clear_game_cache", {{"gameId", "brakka"}});
  EXPECT_EQ(cleared.value["removedFiles"], 2);
  EXPECT_FALSE(fs::exists(installed / "client/x64/brakka.dxvk-cache"));
  EXPECT_TRUE(fs::exists(installed / "client/x64/version.dll"));
}

// Two games, each in a Wine prefix of its own: while the first one's new prefix is being prepared, the
// second starts from its ready prefix and runs; the diagnostics of each read its own prefix.
TEST_F(WineLaunch, TwoGamesWithTwoPrefixesStartAtTheSameTime) {
  testing::TestApp app;
  app.env.set("WINEPREFIX", (app.dir / "default-prefix-unused").string());
  app.start();
  app.app->auth->set_session(*t.app->auth->current_session());
  const fs::path fresh = app.dir / "brakka-prefix", ready = app.dir / "other-prefix";
  testing::copy_shared_prefix(ready);
  auto saved = app.call("settings_update", {{"settings", {{"winePrefixes", {{"brakka", fresh.string()}, {"other", ready.string()}}}}}});
  ASSERT_EQ(saved.kind, CommandReply::Kind::Value) << saved.value.dump();
  for (const char* id : {"brakka", "other"}) testing::install_demo_game(app.dir / "data/com.kivo.client/games" / id);
  app.app->patcher->store_current_catalogue(testing::catalogue_of({{"brakka", "Brakka.exe"}, {"other", "Brakka.exe"}}));
  DemoSwitches switches("--run-seconds 2");

  std::thread first([&] { EXPECT_EQ(app.call("launch_game", {{"gameId", "brakka"}}).kind, CommandReply::Kind::Value); });
  for (int i = 0; i < 2000 && !fs::exists(fresh); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = app.call("launch_game", {{"gameId", "other"}});
  ASSERT_EQ(second.kind, CommandReply::Kind::Value) << second.value.dump();
  const auto running = app.call("get_running_games").value;
  first.join();
  // The second game ran while the first one's prefix was still being prepared.
  EXPECT_EQ(running, Json::array({Json::array({"brakka", 0}), Json::array({"other", second.value})})) << running.dump();

  std::map<std::string, std::vector<std::string>> seen;
  for (int i = 0; i < 3000; ++i) {
    seen.clear();
    for (const auto& s : app.events->payloads(event_names::game_process_state)) seen[s.at("payload").at("game_id")].push_back(s.at("type"));
    if (seen["brakka"].size() == 3 && seen["other"].size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& id : {"brakka", "other"})
    EXPECT_EQ(seen[id], (std::vector<std::string>{"game_starting", "game_running", "game_exited"})) << id;
  EXPECT_TRUE(fs::exists(fresh / ".update-timestamp"));
  EXPECT_FALSE(fs::exists(app.dir / "default-prefix-unused"));
  for (const auto& id : {"brakka", "other"}) {
    auto report = app.call("diagnose_game_environment", {{"gameId", id}});
    EXPECT_EQ(report.value["vcRuntimePresent"], true) << id;  // Wine's own, in the game's prefix
  }
  for (const auto& prefix : {fresh, ready})
    (void)testing::run_shell("WINEPREFIX='" + prefix.string() + "' wineserver -k 2>/dev/null");
}

// The demo program by hand, as a player (or the benchmark) would start it: `wine Brakka.exe`.
TEST_F(WineLaunch, DemoProgramReportsItsHandOverUnderWineByHand) {
  write_text(game / ".kivo-sso-session.json", "{\n  \"aid\": \"77\",\n  \"username\": \"ana\"\n}");
  auto run = testing::run_shell(
      "cd '" + game.string() + "' && WINEPREFIX='" + testing::shared_wine_prefix().string() +
      "' WINEDEBUG=-all WINEDLLOVERRIDES=d3d9=n,b KIVO_SSO_USER=ana BRK_SERVER_IP=127.0.0.1 BRK_SERVER_PORT=30083 "
      "BRK_SERVER_NAME=PC-PH wine Brakka.exe -token=a.b.c --user=ana -autoconnect --run-seconds 0");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with("Brakka demo 1.4.6\n")) << run.out;
  EXPECT_NE(run.out.find("d3d9: Brakka native d3d9 (Z:" ), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("signed in as: ana\nidentity file: ana\ntoken: handed over (5 characters)\n"
                         "server: PC-PH at 127.0.0.1:30083\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("a.b.c"), std::string::npos) << "the token must not be printed";
}

}  // namespace
}  // namespace kivo
