/*
 * Drives BandwidthLimit with a made-up clock: each call is handed the time, so seconds of traffic
 * are checked without sleeping. The limit reads its rate through a callback, which lets a test
 * change the rate while transfers run. admit lets a piece through or refuses it, and wait tells
 * how long the refusal lasts.
 */
#include "patcher/download/bandwidth_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthLimit::Clock;

// One megabit is 1000000 / 8 = 125000 bytes. NaN needs its own case because it is neither below
// nor above zero.
TEST(BandwidthLimit, MegabitsBecomeBytesPerSecondAndNothingMeansNoLimit) {
  const std::pair<std::optional<double>, uint64_t> cases[] = {
      {std::nullopt, 0}, {0.0, 0}, {-5.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {1.0, 125000},     {200.0, 25000000},
  };
  for (const auto& [megabits, bytes] : cases) EXPECT_EQ(bytes_per_second(megabits), bytes);
}

// Six transfers offer 64 KiB pieces every millisecond (far more than the limit) for `seconds`; answers
// the bytes let through in each second.
std::vector<uint64_t> offer(BandwidthLimit& limit, Clock::time_point& now, int seconds,
                            const std::function<void(int)>& at_second = {}) {
  std::vector<uint64_t> per_second;
  for (int s = 0; s < seconds; ++s) {
    // Runs before the second's first piece, so a rate set here governs that whole second.
    if (at_second) at_second(s);
    uint64_t passed = 0;
    for (int ms = 0; ms < 1000; ++ms) {
      now += 1ms;
      for (int transfer = 0; transfer < 6; ++transfer)
        if (limit.admit(65536, now)) passed += 65536;
    }
    per_second.push_back(passed);
  }
  return per_second;
}

TEST(BandwidthLimit, AllTransfersTogetherKeepToTheLimit) {
  auto now = Clock::now();
  BandwidthLimit limit([] { return uint64_t{25000000}; }, now);
  const auto per_second = offer(limit, now, 10);
  // Second 0 is left out because the initially full bucket lets extra bytes through.
  for (size_t s = 1; s < per_second.size(); ++s) EXPECT_NEAR(per_second[s], 25000000.0, 25000000.0 * 0.02) << s;
}

TEST(BandwidthLimit, AChangedLimitAppliesAtOnceAndZeroLiftsIt) {
  auto now = Clock::now();
  std::atomic<uint64_t> rate{5000000};
  BandwidthLimit limit([&] { return rate.load(); }, now);
  const auto per_second = offer(limit, now, 3, [&](int s) {
    if (s == 1) rate = 1000000;
    if (s == 2) rate = 0;
  });
  EXPECT_NEAR(per_second[0], 5000000.0, 5000000.0 * 0.1);  // with the full bucket it starts with
  EXPECT_NEAR(per_second[1], 1000000.0, 1000000.0 * 0.1);
  // Six pieces in each of 1000 ms make 6000; asking for more than 5900 leaves room for the debt
  // left by the old rate.
  EXPECT_GT(per_second[2], 5900ull * 65536);  // unlimited: every piece passes, 10 ms after the change
  EXPECT_EQ(limit.wait(now), 0ms);
}

TEST(BandwidthLimit, WaitSaysWhenTheDebtIsPaid) {
  auto now = Clock::now();
  BandwidthLimit limit([] { return uint64_t{1000000}; }, now);
  // A piece larger than the bucket still passes and is paid for afterwards: 100 000 bytes at 1 000
  // 000 per second take 100 ms.
  ASSERT_TRUE(limit.admit(150000, now));  // 50 000 in the bucket, 100 000 of debt
  EXPECT_FALSE(limit.admit(1, now));
  const auto wait = limit.wait(now);
  EXPECT_GE(wait, 100ms);
  EXPECT_LE(wait, 102ms);
  EXPECT_TRUE(limit.admit(1, now + wait));
}

}  // namespace
}  // namespace kivo
