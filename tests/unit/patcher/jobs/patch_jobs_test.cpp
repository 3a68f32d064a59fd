/*
 * Checks how patch jobs are claimed, steered and reported. The registry hands out a guard for a
 * game id, and the id stays taken while that guard lives. The command tests hold such a guard in
 * place of a running job, send pause and cancel calls, then look at the guard's flags and at the
 * emitted states. The last test covers the throttle that thins out progress updates.
 */
#include <gtest/gtest.h>

#include <thread>

#include "patcher/jobs/job_registry.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/patcher_state.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

TEST(JobRegistry, ASecondJobForAGameConflictsAndTheGuardFreesTheIdHoweverTheJobEnds) {
  JobRegistry jobs;
  {
    auto first = jobs.register_job("brakka");
    ASSERT_TRUE(first);
    auto second = jobs.register_job("brakka");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_json(), (Json{{"kind", "conflict"}, {"message", "This game is already being installed."}}));
    EXPECT_TRUE(jobs.register_job("other"));  // other games run side by side; this guard ends at once
    EXPECT_FALSE(jobs.has_job("other"));
    // The claim moves along with the guard, so the id must stay taken here and be free once the
    // block ends.
    auto moved = std::move(*first);
    EXPECT_TRUE(jobs.has_job("brakka"));
  }
  EXPECT_FALSE(jobs.has_job("brakka"));

  // The guard is a local variable of the job, so returning an error frees the id just as a normal
  // end would.
  auto failing_job = [&]() -> Status {
    auto guard = jobs.register_job("brakka");
    if (!guard) return fail(guard.error());
    return fail(LauncherError::cancelled());
  };
  EXPECT_FALSE(failing_job());
  EXPECT_TRUE(jobs.empty());
}

struct JobCommands : ::testing::Test {
  testing::TestApp t;
  void SetUp() override { t.start(); }
  std::vector<Json> patch_states() { return t.events->payloads(event_names::patch_state); }
};

TEST_F(JobCommands, PauseAndCancelReachTheRunningJobsFlags) {
  auto guard = t.app->patcher->jobs().register_job("brakka");
  ASSERT_TRUE(guard);
  auto paused = t.call("patcher_pause_job", {{"gameId", "brakka"}, {"paused", true}});
  EXPECT_EQ(paused.value, true);
  EXPECT_TRUE(guard->pause());
  t.call("patcher_pause_job", {{"gameId", "brakka"}, {"paused", false}});
  EXPECT_FALSE(guard->pause());
  EXPECT_EQ(patch_states(), (std::vector<Json>{Json{{"game_id", "brakka"}, {"phase", "paused"}, {"error", nullptr}},
                                               Json{{"game_id", "brakka"}, {"phase", "downloading"}, {"error", nullptr}}}));

  t.call("patcher_pause_job", {{"gameId", "brakka"}, {"paused", true}});
  // Drops the event of the pause above, so that the empty check below speaks for the cancel alone.
  t.events->clear();
  EXPECT_EQ(t.call("patcher_cancel_job", {{"gameId", "brakka"}}).value, true);
  EXPECT_TRUE(guard->cancel());
  EXPECT_FALSE(guard->pause()) << "cancelling clears a pause so the download can notice the cancel";
  EXPECT_TRUE(patch_states().empty()) << "the job reports its own end";
}

TEST_F(JobCommands, UnknownGamesReturnFalseAndEmitNothing) {
  EXPECT_EQ(t.call("patcher_pause_job", {{"gameId", "nope"}, {"paused", true}}).value, false);
  EXPECT_EQ(t.call("patcher_cancel_job", {{"gameId", "nope"}}).value, false);
  EXPECT_TRUE(patch_states().empty());
  // An unknown game is an ordinary reply of false, but a call without its paused argument is
  // rejected.
  EXPECT_EQ(t.call("patcher_pause_job", {{"gameId", "nope"}}).kind, CommandReply::Kind::Rejected);
}

TEST(ProgressThrottle, ALoopShorterThanTheIntervalEmitsItsFirstAndFinalUpdateOnly) {
  ProgressThrottle throttle(std::chrono::hours(1));  // the whole loop ends well inside one interval
  int emitted = 0;
  const int steps = 500;
  // Step 0 passes through allow(), steps 1 to 498 are held back, and step 499 is forced by the
  // second condition, which gives 2.
  for (int i = 0; i < steps; ++i)
    if (throttle.allow() || i == steps - 1) ++emitted;  // loops force their final update
  EXPECT_EQ(emitted, 2);

  // With a zero interval even two calls in a row both pass.
  ProgressThrottle immediate(std::chrono::milliseconds(0));
  EXPECT_TRUE(immediate.allow());
  EXPECT_TRUE(immediate.allow());
}

}  // namespace
}  // namespace kivo
