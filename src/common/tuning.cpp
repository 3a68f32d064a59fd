/*
 * Waits in short slices so that a cancel flag set by another thread is noticed between them.
 */
#include "common/tuning.hpp"

#include <algorithm>
#include <thread>

namespace kivo {

bool sleep_unless_cancelled(const Tuning& tuning, std::chrono::milliseconds production,
                            const std::atomic<bool>& cancel) {
  using namespace std::chrono;
  auto left = tuning.scaled(production);
  // At least 1 ms: a small scale truncates 150 ms to zero, and a zero step would never use up the
  // remaining time.
  const auto slice = std::max(tuning.scaled(150ms), 1ms);
  while (left.count() > 0) {
    if (cancel.load()) return false;
    auto step = std::min(left, slice);
    std::this_thread::sleep_for(step);
    left -= step;
  }
  return !cancel.load();
}

}  // namespace kivo
