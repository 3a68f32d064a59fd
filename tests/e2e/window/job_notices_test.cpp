// Which events become desktop notices, and what they say.
#include "gui/job_notices.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

Json state(const std::string& phase, const Json& error = nullptr) {
  return {{"game_id", "brakka"}, {"phase", phase}, {"error", error}};
}

Json process(const std::string& type) {
  return {{"type", type}, {"payload", {{"game_id", "brakka"}, {"exit_code", 1}, {"runtime_secs", 3}}}};
}

TEST(JobNotices, JobEndsAndCrashesAreToldOthersAreNot) {
  struct Step {
    std::string event;
    Json payload;
    std::string notice;  // empty: none
  };
  const std::vector<std::vector<Step>> roads = {
      // An install or update: a download (or an unpack after it) then done.
      {{"patch-state", state("verifying"), ""},
       {"patch-state", state("downloading"), ""},
       {"patch-state", state("paused"), ""},
       {"patch-state", state("unpacking"), ""},
       {"patch-state", state("done"), "Brakka is ready to play."}},
      // The check as the page opens, with nothing to do: quiet.
      {{"patch-state", state("verifying"), ""}, {"patch-state", state("done"), ""}},
      // A failure, whatever the phase; one without an error text.
      {{"patch-state", state("verifying"), ""},
       {"patch-state", state("failed", "Could not reach the server."), "Brakka could not be updated: Could not reach the server."}},
      {{"patch-state", state("failed"), "Brakka could not be updated."}},
      // The player cancelled: quiet, and a later check that finds nothing stays quiet too.
      {{"patch-state", state("downloading"), ""},
       {"patch-state", state("cancelled"), ""},
       {"patch-state", state("done"), ""}},
      // The game: only a crash.
      {{"game-process-state", process("game_running"), ""},
       {"game-process-state", process("game_crashed"), "Brakka crashed. Open Kivo Client to see why."},
       {"game-process-state", process("game_exited"), ""}},
      // Progress and other events, and payloads of the wrong shape.
      {{"download-progress", {{"game_id", "brakka"}, {"percentage", 50}}, ""},
       {"patch-state", Json::array(), ""},
       {"patch-state", {{"phase", "done"}}, ""}},
  };
  for (const auto& road : roads) {
    JobNotices notices([](const std::string& id) { return id == "brakka" ? std::string("Brakka") : id; });
    for (const auto& step : road) {
      auto notice = notices.on_event(step.event, step.payload);
      if (step.notice.empty()) {
        EXPECT_FALSE(notice) << step.payload.dump();
        continue;
      }
      ASSERT_TRUE(notice) << step.payload.dump();
      EXPECT_EQ(notice->game_id, "brakka");
      EXPECT_EQ(notice->text, step.notice);
      // The page opens a dialog of its own for a crash, none for a job's end.
      EXPECT_EQ(notice->window_tells, step.event == "game-process-state");
    }
  }
}

}  // namespace
}  // namespace kivo
