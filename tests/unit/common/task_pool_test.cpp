#include "common/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Tasks that arrive together, while the pool has fewer idle workers than tasks, each start without
// waiting for the others to end: a short task (a sign-out) is never held behind a long one (a download,
// a catalogue request). Every long task waits on a gate only the test opens, so a short task that
// finished while the gate was shut cannot have waited behind one.
TEST(TaskPool, TasksArrivingTogetherNeverWaitBehindLongOnes) {
  for (int idle : {0, 1, 3}) {
    for (int round = 0; round < 20; ++round) {
      TaskPool pool;
      std::vector<std::future<void>> warm;
      for (int i = 0; i < idle; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        warm.push_back(done->get_future());
        pool.submit([done] { done->set_value(); });
      }
      for (auto& w : warm) w.wait();

      std::promise<void> open;
      std::shared_future<void> gate = open.get_future().share();
      for (int i = 0; i < idle + 2; ++i) pool.submit([gate] { gate.wait(); });
      std::promise<void> short_done;
      pool.submit([&short_done] { short_done.set_value(); });
      const bool ran = short_done.get_future().wait_for(10s) == std::future_status::ready;
      open.set_value();
      ASSERT_TRUE(ran) << "with " << idle << " idle workers, round " << round;
    }
  }
}

}  // namespace
}  // namespace kivo
