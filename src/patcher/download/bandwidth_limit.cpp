/*
 * Holds a download to a byte rate with a token bucket. Both admit and wait first refill the bucket
 * for the time gone by, under the same mutex; pace alternates the two until its piece is let
 * through.
 */
#include "patcher/download/bandwidth_limit.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr auto kRefillStep = 10ms;
// The bucket holds a twentieth of a second: enough to smooth six connections' bursts, too little to let a
// paused moment be made up by a flood afterwards.
constexpr double kBurstSeconds = 0.05;
// One million bits are 125000 bytes, so 2.5 megabits give 312500 bytes per second.
constexpr double kBytesPerMegabit = 125000.0;

}  // namespace

uint64_t bytes_per_second(std::optional<double> megabits) {
  if (!megabits || !std::isfinite(*megabits) || *megabits <= 0) return 0;
  return static_cast<uint64_t>(*megabits * kBytesPerMegabit);
}

BandwidthLimit::BandwidthLimit(RateSource rate, Clock::time_point now) : rate_(std::move(rate)), refilled_(now) {
  rate_now_ = rate_ ? rate_() : 0;
  tokens_ = static_cast<double>(rate_now_) * kBurstSeconds;
}

// The caller holds mutex_, and rate_ runs under it, so a rate source must not call back into this
// object.
void BandwidthLimit::refill(Clock::time_point now) {
  if (now - refilled_ < kRefillStep) return;
  const double seconds = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  rate_now_ = rate_ ? rate_() : 0;
  const double burst = static_cast<double>(rate_now_) * kBurstSeconds;
  // The cap also cuts saved allowance down when the rate drops, while debt is carried over.
  tokens_ = std::min(tokens_ + static_cast<double>(rate_now_) * seconds, burst);
}

bool BandwidthLimit::admit(uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill(now);
  if (rate_now_ == 0) return true;
  if (tokens_ <= 0) return false;
  tokens_ -= static_cast<double>(bytes);
  return true;
}

std::chrono::milliseconds BandwidthLimit::wait(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill(now);
  if (rate_now_ == 0 || tokens_ > 0) return 0ms;
  const double seconds = -tokens_ / static_cast<double>(rate_now_);
  // At 1000000 bytes per second a debt of 150000 takes 150 ms to reach zero; the extra millisecond
  // lifts the bucket above zero, which admit requires.
  const auto until_paid = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000.0)) + 1);
  // A shorter sleep would be pointless, as refill does nothing before kRefillStep has passed.
  return std::max(until_paid, std::chrono::duration_cast<std::chrono::milliseconds>(kRefillStep));
}

// Asks again after each sleep, since another transfer may have used the allowance meanwhile.
// Returning does not tell whether the piece was admitted or `cancel` was set.
void BandwidthLimit::pace(uint64_t bytes, const std::atomic<bool>& cancel) {
  while (!cancel.load() && !admit(bytes)) std::this_thread::sleep_for(wait());
}

}  // namespace kivo
