#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kivo {

// Bytes per second of a limit in megabits per second (the unit of "download-progress"); nothing or 0 is
// no limit.
uint64_t bytes_per_second(std::optional<double> megabits);

// The speed limit of one download, shared by all its transfers: a token bucket refilled at the rate the
// source gives at that moment (bytes per second, 0 = unlimited), asked at every refill (at most every
// 10 ms), so a change of the setting applies to a running download at once. Thread-safe; the lock is
// held for the arithmetic only.
class BandwidthLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using RateSource = std::function<uint64_t()>;

  explicit BandwidthLimit(RateSource rate, Clock::time_point now = Clock::now());

  // Whether a piece of `bytes` may be kept now; if so it is counted. While any allowance is left a piece
  // of any size passes and runs the bucket into debt, which the next refills pay back: pieces larger
  // than the bucket still pass at the limit on average.
  bool admit(uint64_t bytes, Clock::time_point now = Clock::now());
  // How long until admit() can answer true again (zero when it can now).
  std::chrono::milliseconds wait(Clock::time_point now = Clock::now());
  // For a single stream: sleeps until a piece of `bytes` is admitted, or until `cancel` is set.
  void pace(uint64_t bytes, const std::atomic<bool>& cancel);

 private:
  void refill(Clock::time_point now);

  RateSource rate_;
  std::mutex mutex_;
  uint64_t rate_now_ = 0;
  double tokens_ = 0;  // may go negative: debt
  Clock::time_point refilled_;
};

}  // namespace kivo
