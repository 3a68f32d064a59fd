#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/launcher_error.hpp"

namespace kivo {

// The most threads one file task (unpacking a package, scanning an install) spreads over: one per core
// the process may use, at most this many, at least one.
inline constexpr size_t kMaxFileWorkers = 2;
size_t file_workers();

// The steps 0..size()-1 in the order that takes several threads least time: the largest of `work` first,
// so that a long step started last does not leave one thread working alone while the others have nothing
// left; ties keep index order.
std::vector<size_t> largest_first(const std::vector<uint64_t>& work);

// A loop over steps 0..count-1 shared by several threads that ends the way the plain loop would. Each
// step answers false (go on), true (stop: the answer is found) or an error (stop). Threads start the
// steps in index order, or in a start order given up front (largest first, say, so that no thread is
// left alone with a long step at the end). Once a step stops, no thread starts a step after it, every
// step before it still runs to its end, and the run's outcome is that of the lowest stopping step (one
// before it may still stop). When no step stops, the outcome is false.
class OrderedSteps {
 public:
  // `worker` tells the step which thread runs it (0 .. workers-1) so it can use that thread's own
  // resources; `index` is the step.
  using Step = std::function<Result<bool>(size_t worker, size_t index)>;

  explicit OrderedSteps(size_t count) : OrderedSteps(count, {}) {}
  // `start_order` holds every index of 0..count-1 once; empty means index order.
  OrderedSteps(size_t count, std::vector<size_t> start_order);

  // Runs every step on up to `workers` threads, the calling thread being worker 0, and returns after all
  // have ended. An exception thrown by a step is a stop at that step; when it decides the outcome it is
  // rethrown here after the other threads have ended, as the plain loop would have let it out.
  Result<bool> run(size_t workers, const Step& step);

  // True once a step before `index` has stopped the run: step `index` runs in vain and may give up (its
  // outcome is ignored). Callable from any thread.
  bool abandoned(size_t index) const { return stop_index_.load(std::memory_order_acquire) < index; }

 private:
  std::optional<size_t> take();
  void settle(size_t index, Result<bool> outcome, std::exception_ptr thrown);
  void work(size_t worker, const Step& step);

  const size_t count_;
  const std::vector<size_t> start_order_;
  std::mutex mutex_;  // guards next_, outcome_ and thrown_; stop_index_ is written under it too
  size_t next_ = 0;  // the position in the start order
  std::atomic<size_t> stop_index_;
  Result<bool> outcome_ = false;
  std::exception_ptr thrown_;
};

}  // namespace kivo
