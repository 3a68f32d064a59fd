/*
 * Tests a runner that spreads numbered steps over workers, yet reports what running them in index
 * order would have reported. A step answers false to go on, and true or an error to stop; the
 * lowest step that stops decides the outcome. The step functions note which indexes ran, under a
 * mutex wherever the test needs that list. Where timing matters, they wait on a flag or on
 * abandoned(), which tells a step that one before it has stopped, to force a certain order between
 * threads.
 */
#include "common/ordered_steps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kivo {
namespace {

// Waits (bounded) until `ready` holds; false when it never did.
template <class Ready>
bool wait_until(Ready ready) {
  // The limit turns a runner that never signals into a failed check instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Folds value and error into one text, so that a table can hold both kinds of expected outcome.
std::string describe(const Result<bool>& outcome) {
  return outcome ? (*outcome ? "true" : "false") : "error " + outcome.error().message();
}

TEST(OrderedSteps, TheLowestStoppingStepDecidesAndEveryStepBeforeItRuns) {
  struct Case {
    const char* name;
    std::map<size_t, Result<bool>> stops;  // steps that do not answer false
    std::string expected;
    size_t decided_at;
  };
  // The last number is the step that decides; when nothing stops it is 40, the number of steps, so
  // all of them must have run.
  const std::vector<Case> cases = {
      {"all go on", {}, "false", 40},
      {"answer found", {{7, true}}, "true", 7},
      {"error before answer", {{3, fail(LauncherError::other("three"))}, {9, true}}, "error three", 3},
      {"answer before error", {{3, true}, {9, fail(LauncherError::other("nine"))}}, "true", 3},
      {"two errors", {{0, fail(LauncherError::other("zero"))}, {1, fail(LauncherError::other("one"))}}, "error zero", 0},
  };
  for (const auto& c : cases) {
    OrderedSteps steps(40);
    std::mutex mutex;
    // A multiset, because a plain set would hide a step that ran twice.
    std::multiset<size_t> ran;
    auto outcome = steps.run(2, [&](size_t worker, size_t index) -> Result<bool> {
      EXPECT_LT(worker, 2u);
      {
        std::lock_guard lock(mutex);
        ran.insert(index);
      }
      auto stop = c.stops.find(index);
      return stop == c.stops.end() ? Result<bool>(false) : stop->second;
    });
    EXPECT_EQ(describe(outcome), c.expected) << c.name;
    // Steps after the deciding one may or may not have started, depending on timing, so they are
    // checked only for not running twice.
    for (size_t i = 0; i < c.decided_at; ++i) EXPECT_EQ(ran.count(i), 1u) << c.name << " step " << i;
    for (size_t i : ran) EXPECT_EQ(ran.count(i), 1u) << c.name << " step " << i << " ran twice";
  }
}

TEST(OrderedSteps, AnEarlierStepThatStopsLaterInTimeStillDecides) {
  OrderedSteps steps(10);
  std::set<size_t> ran;
  std::mutex mutex;
  auto outcome = steps.run(2, [&](size_t, size_t index) -> Result<bool> {
    {
      std::lock_guard lock(mutex);
      ran.insert(index);
    }
    // Stops first in time, but step 0 is still running and comes before it, so this error must not
    // be the outcome.
    if (index == 1) return fail(LauncherError::other("second"));
    // Step 0 ends only once step 1 has stopped the run.
    if (index == 0 && !wait_until([&] { return steps.abandoned(2); })) return fail(LauncherError::other("timed out"));
    return index == 0 ? Result<bool>(fail(LauncherError::other("first"))) : Result<bool>(false);
  });
  EXPECT_EQ(describe(outcome), "error first");
  // Step 0 holds one worker until step 1 has stopped and step 1 holds the other, so no worker is
  // free to start step 2 before the stop.
  EXPECT_EQ(ran, (std::set<size_t>{0, 1}));  // nothing starts after a stop
}

TEST(OrderedSteps, ALaterStepInFlightLearnsThatItRunsInVain) {
  OrderedSteps steps(2);
  std::atomic<bool> second_started{false};
  std::atomic<bool> second_saw_abandon{false};
  auto outcome = steps.run(2, [&](size_t, size_t index) -> Result<bool> {
    if (index == 1) {
      second_started = true;
      // Becomes true once step 0 has answered; the false returned afterwards no longer matters.
      second_saw_abandon = wait_until([&] { return steps.abandoned(1); });
      return false;
    }
    // Without this wait step 0 could stop the run before step 1 had started, and there would be
    // nothing in flight to observe.
    wait_until([&] { return second_started.load(); });
    return true;
  });
  EXPECT_EQ(outcome, true);
  EXPECT_TRUE(second_saw_abandon);
  // Step 0 has no step before it, so it is never abandoned, not even by its own stop.
  EXPECT_FALSE(steps.abandoned(0));
}

TEST(OrderedSteps, WithAStartOrderEveryStepBeforeTheStopStillRuns) {
  // Step 5 starts first and stops: the steps before it still run, those after it no longer start, and
  // step 2's error, found later, decides (and keeps 3 and 4 from starting).
  OrderedSteps steps(10, {5, 9, 0, 8, 1, 7, 2, 6, 3, 4});
  std::set<size_t> ran;
  std::mutex mutex;
  // A single worker makes the order exact, so the set of steps that ran can be compared in full.
  auto outcome = steps.run(1, [&](size_t, size_t index) -> Result<bool> {
    {
      std::lock_guard lock(mutex);
      ran.insert(index);
    }
    if (index == 5) return true;
    if (index == 2) return fail(LauncherError::other("two"));
    return false;
  });
  EXPECT_EQ(describe(outcome), "error two");
  // Step 5 stops, so 9, 8, 7 and 6 are skipped while 0, 1 and 2 run in between; the error of step
  // 2 then rules out 3 and 4.
  EXPECT_EQ(ran, (std::set<size_t>{5, 0, 1, 2}));
}

TEST(OrderedSteps, AnExceptionEscapesOnlyWhenNoEarlierStepStops) {
  // No step before 4 stops, so the exception itself is the outcome and leaves run() in the calling
  // thread.
  OrderedSteps thrown(6);
  EXPECT_THROW(thrown.run(2, [](size_t, size_t index) -> Result<bool> {
    if (index == 4) throw std::runtime_error("crashed");
    return false;
  }), std::runtime_error);

  OrderedSteps answered(6);
  auto outcome = answered.run(2, [&](size_t, size_t index) -> Result<bool> {
    if (index == 4) throw std::runtime_error("crashed");
    // Step 1 answers after step 4 has thrown, when both run at once.
    if (index == 1) wait_until([&] { return answered.abandoned(5); });
    return index == 1;
  });
  // A throw counts as a stop at its own index, so the answer of step 1 wins and the exception of
  // step 4 is dropped.
  EXPECT_EQ(outcome, true);
}

}  // namespace
}  // namespace kivo
