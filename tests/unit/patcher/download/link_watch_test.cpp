#include "patcher/download/link_watch.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = LinkWatch::Clock;

// The production timing: a failure and 5 s of nothing, or 10 s of silence, start the wait; checks every
// 2 s; 5 minutes online give up.
class LinkWatchTest : public ::testing::Test {
 protected:
  Clock::time_point at(std::chrono::milliseconds t) const { return start + t; }
  const Clock::time_point start = Clock::now();
  LinkWatch watch{LinkWatch::Timing{}, start};
};

TEST_F(LinkWatchTest, FailuresWaitOnlyAfterAWhileWithoutBytesOrAtOnceWithoutANetwork) {
  watch.unreachable(at(100ms));
  EXPECT_FALSE(watch.update(at(4900ms), false, false));
  EXPECT_TRUE(watch.update(at(5000ms), false, false));
  EXPECT_TRUE(watch.waiting());
  EXPECT_FALSE(watch.update(at(5100ms), false, false)) << "the wait begins once";

  LinkWatch offline(LinkWatch::Timing{}, start);
  offline.unreachable(at(100ms));
  EXPECT_TRUE(offline.update(at(150ms), false, true));

  LinkWatch answered(LinkWatch::Timing{}, start);
  answered.unreachable(at(100ms));
  answered.answered(at(200ms));  // the host said something: not unreachable after all
  EXPECT_FALSE(answered.update(at(9000ms), false, false));
}

TEST_F(LinkWatchTest, OpenTransfersThatAllGoSilentWaitToo) {
  watch.arrived(at(1000ms));
  EXPECT_FALSE(watch.update(at(10900ms), true, false));
  EXPECT_FALSE(watch.update(at(20000ms), false, false)) << "silence without transfers says nothing";
  EXPECT_TRUE(watch.update(at(20000ms), true, false));
}

TEST_F(LinkWatchTest, ChecksComeEveryTwoSecondsAndBytesEndTheWait) {
  watch.unreachable(at(0ms));
  ASSERT_TRUE(watch.update(at(5000ms), false, false));
  EXPECT_TRUE(watch.check_due(at(5000ms)));
  watch.check_sent(at(5000ms));
  EXPECT_FALSE(watch.check_due(at(6900ms)));
  EXPECT_TRUE(watch.check_due(at(7000ms)));
  watch.check_now();
  EXPECT_TRUE(watch.check_due(at(5001ms)));
  watch.answered(at(7100ms));
  EXPECT_TRUE(watch.waiting()) << "an answer lets transfers start; only bytes end the wait";
  EXPECT_TRUE(watch.arrived(at(7200ms)));
  EXPECT_FALSE(watch.waiting());
  EXPECT_FALSE(watch.arrived(at(7300ms)));
}

// The bound counts only time during which the system said it had a network, however large the package.
TEST_F(LinkWatchTest, GivesUpAfterFiveMinutesWithANetworkButNeverWithout) {
  watch.unreachable(at(0ms));
  ASSERT_TRUE(watch.update(at(5000ms), false, false));
  watch.update(at(100s), false, true);  // the network went away: the clock starts again when it is back
  EXPECT_FALSE(watch.gave_up(at(299s)));
  watch.update(at(200s), false, false);
  EXPECT_FALSE(watch.gave_up(at(499s)));
  EXPECT_TRUE(watch.gave_up(at(500s)));

  LinkWatch offline(LinkWatch::Timing{}, start);
  offline.unreachable(at(0ms));
  ASSERT_TRUE(offline.update(at(1ms), false, true));
  offline.update(at(3600s), false, true);
  EXPECT_FALSE(offline.gave_up(at(3600s)));
}

TEST(LinkWatchTiming, ShrunkDelaysKeepAFloorUnderTheSilenceThresholds) {
  const auto timing = LinkWatch::Timing::scaled_by(Tuning{0.01});
  EXPECT_EQ(timing.silent_quiet, 3000ms);
  EXPECT_EQ(timing.failing_quiet, 1500ms);
  EXPECT_EQ(timing.host_silent, 1500ms);
  EXPECT_EQ(timing.check_every, 100ms);
  EXPECT_EQ(timing.give_up_after, 3000ms);
}

}  // namespace
}  // namespace kivo
