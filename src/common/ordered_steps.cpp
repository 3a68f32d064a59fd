#include "common/ordered_steps.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kivo {

// The cores this process may run on (a container or `taskset` may allow fewer than the machine has).
size_t file_workers() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const size_t cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                           ? static_cast<size_t>(CPU_COUNT(&allowed))
                           : std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, kMaxFileWorkers);
}

std::vector<size_t> largest_first(const std::vector<uint64_t>& work) {
  std::vector<size_t> order(work.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return work[a] > work[b]; });
  return order;
}

OrderedSteps::OrderedSteps(size_t count, std::vector<size_t> start_order)
    : count_(count), start_order_(std::move(start_order)), stop_index_(count) {}

Result<bool> OrderedSteps::run(size_t workers, const Step& step) {
  std::vector<std::jthread> threads;
  for (size_t worker = 1; worker < std::min(workers, count_); ++worker) {
    try {
      threads.emplace_back([this, worker, &step] { work(worker, step); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones running take its share
    }
  }
  work(0, step);
  threads.clear();  // joins
  if (thrown_) std::rethrow_exception(thrown_);
  return outcome_;
}

std::optional<size_t> OrderedSteps::take() {
  std::lock_guard lock(mutex_);
  // The stop index only falls, so a step passed over here is never wanted later.
  while (next_ < count_) {
    const size_t index = start_order_.empty() ? next_ : start_order_[next_];
    ++next_;
    if (index < stop_index_.load(std::memory_order_relaxed)) return index;
  }
  return std::nullopt;
}

void OrderedSteps::settle(size_t index, Result<bool> outcome, std::exception_ptr thrown) {
  if (!thrown && outcome && !*outcome) return;
  std::lock_guard lock(mutex_);
  if (index >= stop_index_.load(std::memory_order_relaxed)) return;
  stop_index_.store(index, std::memory_order_release);
  outcome_ = std::move(outcome);
  thrown_ = std::move(thrown);
}

void OrderedSteps::work(size_t worker, const Step& step) {
  while (auto index = take()) {
    try {
      settle(*index, step(worker, *index), nullptr);
    } catch (...) {
      // A stop like any other: it only escapes when no earlier step stops.
      settle(*index, false, std::current_exception());
      return;
    }
  }
}

}  // namespace kivo
