/*
 * Gives tests a started app with a signed-in session and an installed demo game, then ways to
 * watch that game run. SetUp must come before launch, whose effects are read back from the
 * recorded events. The free functions look from outside instead, through /proc or a log file.
 * Waits poll and, at their limit, return what is there, so the caller's own check reports the
 * timeout.
 */
#include "wine_fixture.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "devservice/dev_service.hpp"
#include "support/shell_command.hpp"

namespace kivo::testing {
namespace fs = std::filesystem;

fs::path shared_wine_prefix() { return KIVO_WINE_TEST_PREFIX; }

// Hard links need `to` on the shared prefix's file system. It must not exist yet, or cp puts the
// copy inside it.
void copy_shared_prefix(const fs::path& to) {
  auto copied = run_shell(fmt::format("cp -al '{}' '{}'", shared_wine_prefix().string(), to.string()));
  ASSERT_EQ(copied.status, 0) << copied.out;
}

void install_demo_game(const fs::path& folder) {
  auto written = devservice::write_demo_game(folder);
  ASSERT_TRUE(written) << written.error().message();
}

DemoSwitches::DemoSwitches(const std::string& switches) { ::setenv("BRAKKA_DEMO_SWITCHES", switches.c_str(), 1); }
// Clears the variable rather than restoring an earlier value, so two of these must not overlap.
DemoSwitches::~DemoSwitches() { ::unsetenv("BRAKKA_DEMO_SWITCHES"); }

void WineGameTest::SetUp() {
  t.env.set("WINEPREFIX", shared_wine_prefix().string());
  t.start();
  Session session;
  session.token = "header.payload.signature";
  session.expires_at = unix_now() + 3600;
  session.user.username = "ana";
  session.user.id = 5;
  t.app->auth->set_session(session);
  install_demo_game(game);
}

CommandReply WineGameTest::launch(Json args) {
  args["gameId"] = "brakka";
  return t.call("launch_game", args);
}

std::vector<Json> WineGameTest::states() const { return t.events->payloads(event_names::game_process_state); }

std::vector<std::string> WineGameTest::types() const {
  std::vector<std::string> out;
  for (const auto& s : states()) out.push_back(s["type"]);
  return out;
}

std::vector<std::string> WineGameTest::types_at_end(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto seen = types();
    // "game_crashed" does not end the wait, because "game_exited" still follows it.
    if (!seen.empty() && (seen.back() == "game_exited" || seen.back() == "game_error")) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return types();
}

std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries that are no process, or whose process has just ended, give no line.
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so read after its closing parenthesis.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // For "42 (a) b) S 7" this reads state S and parent 7.
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid())
      out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return out;
}

std::string launch_log_once(const fs::path& log, const std::regex& seen) {
  std::string out;
  // At most 1200 waits of 50 ms, about 60 seconds.
  for (int i = 0; i < 1200 && !std::regex_search(out = read_text(log), seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return out;
}

pid_t launched_pid(const fs::path& log) {
  const std::regex running("running \\(pid (\\d+)\\)");
  const auto out = launch_log_once(log, running);
  std::smatch pid;
  return std::regex_search(out, pid, running) ? static_cast<pid_t>(std::stol(pid[1].str())) : 0;
}

}  // namespace kivo::testing
