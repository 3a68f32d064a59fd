// logind's PrepareForSleep, read from a stand-in logind on a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/platform/stand_in_logind.hpp"
#include "platform/linux/logind_sleep_watch.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST(LogindSleepWatch, TellsEveryWakeUpAndNothingBeforeASuspend) {
  TempDir dir;
  PrivateBus bus(dir.path().string());
  ASSERT_FALSE(bus.address().empty());
  StandInLogind logind(bus.address());
  auto watch = make_logind_sleep_watch(bus.address());
  std::atomic<int> wakes{0};
  watch->on_wake([&] { ++wakes; });
  watch->start();
  watch->start();  // idempotent
  // The subscription is in place once a wake-up announced again and again is heard.
  ASSERT_TRUE(eventually([&] {
    logind.announce_sleep(false);
    return wakes > 0;
  }));
  // Wake-ups announced while the subscription was being made may still be on their way.
  int seen = wakes;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (wakes == seen) break;
    seen = wakes;
  }
  logind.announce_sleep(true);
  logind.announce_sleep(false);
  ASSERT_TRUE(eventually([&] { return wakes >= seen + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(wakes, seen + 1) << "going to sleep is no wake-up";
}

TEST(LogindSleepWatch, WithoutABusNothingHappens) {
  auto watch = make_logind_sleep_watch("unix:path=/nonexistent/bus");
  watch->on_wake([] { FAIL(); });
  watch->start();
}

}  // namespace
}  // namespace kivo::testing
