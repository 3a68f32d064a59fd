#include "platform/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include "integration/platform/stand_in_logind.hpp"
#include "patcher/jobs/job_registry.hpp"
#include "platform/linux/logind_inhibitor.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

// The job registry drives a keeper the way start-up wires them for the desktop launcher.
struct Jobs {
  // Declared before the registry and so destroyed after it: the registry's callback captures this
  // struct and calls the keeper, which must still be there.
  SleepKeeper keeper;
  JobRegistry registry;
  explicit Jobs(std::optional<std::string> bus) : keeper(make_logind_inhibitor(std::move(bus))) {
    registry.on_activity([this](uint64_t sequence, std::optional<std::string> why) { keeper.want(sequence, std::move(why)); });
  }
};

class SleepInhibitorTest : public ::testing::Test {
 protected:
  TempDir dir;
  PrivateBus bus{dir.path().string()};
};

TEST_F(SleepInhibitorTest, JobsHoldOneLockThatFollowsTheFirstRunningJob) {
  ASSERT_FALSE(bus.address().empty());
  StandInLogind logind(bus.address());
  Jobs jobs(bus.address());

  auto install = jobs.registry.register_job("brakka", "Installing Brakka");
  auto verify = jobs.registry.register_job("other", "Verifying Other");
  ASSERT_TRUE(install && verify);
  jobs.keeper.settle();
  ASSERT_EQ(logind.calls().size(), 1u);  // the second job changes nothing
  const auto first = logind.calls()[0];
  EXPECT_EQ(first.what, "sleep");
  EXPECT_EQ(first.who, "Kivo Client");
  EXPECT_EQ(first.why, "Installing Brakka");
  EXPECT_EQ(first.mode, "block");
  EXPECT_TRUE(logind.held(0));

  { auto ended = std::move(*install); }
  jobs.keeper.settle();
  ASSERT_EQ(logind.calls().size(), 2u);
  EXPECT_EQ(logind.calls()[1].why, "Verifying Other");
  EXPECT_TRUE(logind.released(0));
  EXPECT_TRUE(logind.held(1));

  { auto ended = std::move(*verify); }  // the last job ends however it ended: the lock goes
  jobs.keeper.settle();
  // Still two calls: with no job left the keeper drops its lock and asks for no other.
  EXPECT_EQ(logind.calls().size(), 2u);
  EXPECT_TRUE(logind.released(1));

  auto again = jobs.registry.register_job("brakka", "Verifying Brakka");
  jobs.keeper.settle();
  ASSERT_EQ(logind.calls().size(), 3u);
  EXPECT_TRUE(logind.held(2));
}

TEST_F(SleepInhibitorTest, ALockStillHeldAtShutDownIsReleased) {
  StandInLogind logind(bus.address());
  {
    SleepKeeper keeper(make_logind_inhibitor(bus.address()));
    keeper.want(1, "Installing Brakka");
    keeper.settle();
    ASSERT_TRUE(logind.held(0));
  }
  EXPECT_TRUE(logind.released(0));
}

TEST_F(SleepInhibitorTest, WithoutLogindOrWithoutABusNothingHappensAndNothingFails) {
  for (const std::string& address : {bus.address(), "unix:path=" + (dir / "no-bus").string()}) {
    Jobs jobs(address);
    {
      // The job ends with this block, so letting go is also tried when no lock was ever granted.
      auto job = jobs.registry.register_job("brakka", "Installing Brakka");
      ASSERT_TRUE(job) << address;
      jobs.keeper.settle();
    }
    jobs.keeper.settle();
    EXPECT_FALSE(make_logind_inhibitor(address)->hold("Installing Brakka")) << address;
  }
}

}  // namespace
}  // namespace kivo::testing
