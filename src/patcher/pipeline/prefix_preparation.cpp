/*
 * Runs the game starter's preparation on the blocking pool and lets a job wait for its end. The
 * constructor submits the task and keeps only a shared future, which wait() polls.
 */
#include "patcher/pipeline/prefix_preparation.hpp"

#include "app/settings.hpp"
#include "platform/game_starter.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// How often a wait for the work looks at the job's cancel flag.
constexpr auto kCancelPoll = 50ms;

}  // namespace

PrefixPreparation::PrefixPreparation(AppContext& app, std::filesystem::path program, std::string_view game_id) {
  auto own_prefix = app.settings ? own_wine_prefix(app.settings->get(), game_id) : std::nullopt;
  // A packaged_task can only be moved; the shared pointer makes the submitted lambda copyable. The
  // task captures no reference to this object.
  auto task = std::make_shared<std::packaged_task<void()>>(
      [starter = app.game_starter, program = std::move(program), own_prefix = std::move(own_prefix)] {
        (void)starter->prepare(program, own_prefix);
      });
  ended_ = task->get_future().share();
  app.blocking_pool->submit([task] { (*task)(); });
}

void PrefixPreparation::wait(std::chrono::milliseconds limit, const std::atomic<bool>& cancel) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polling in 50 ms steps lets a cancel end the wait soon; a 60 second limit means up to about
  // 1200 rounds.
  while (!cancel.load() && std::chrono::steady_clock::now() < deadline)
    if (ended_.wait_for(kCancelPoll) == std::future_status::ready) return;
}

}  // namespace kivo
