#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_app.hpp"

namespace kivo::testing {

// The prefix the whole test run shares, prepared by the first test (SharedWinePrefix).
std::filesystem::path shared_wine_prefix();

// A copy of the shared prefix for a test that changes a prefix: every file a hard link to the shared one.
// Wine replaces the files it changes (its registry) rather than writing into them, and tests only add
// files, so the shared prefix stays as it was.
void copy_shared_prefix(const std::filesystem::path& to);

// The demo game (version 1.4.6) as a player's install holds it.
void install_demo_game(const std::filesystem::path& folder);

// The demo game's test switches for every game started while this lives (the game reads them from its
// environment, which it inherits from the test process).
class DemoSwitches {
 public:
  explicit DemoSwitches(const std::string& switches);
  ~DemoSwitches();
  DemoSwitches(const DemoSwitches&) = delete;
  DemoSwitches& operator=(const DemoSwitches&) = delete;
};

// A started core, signed in as "ana", whose games use the shared prefix and whose installed Brakka is
// the demo game.
class WineGameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  CommandReply launch(Json args = Json::object());
  std::vector<Json> states() const;
  std::vector<std::string> types() const;
  // Waits (bounded by `limit`) for the game's last event: "game_exited" or "game_error".
  std::vector<std::string> types_at_end(std::chrono::seconds limit = std::chrono::seconds(60));

  TestApp t;
  std::filesystem::path game = t.dir / "data/com.kivo.client/games/brakka";
};

// The processes this test process started that are still there (running or not yet collected).
std::vector<pid_t> own_children();

// What a `kivoctl launch` in the background has written into `log`, once that holds `seen` (or the
// bounded wait has passed).
std::string launch_log_once(const std::filesystem::path& log, const std::regex& seen);
// The process id of its "running (pid N)" line; 0 when it says none in time.
pid_t launched_pid(const std::filesystem::path& log);

}  // namespace kivo::testing
