#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "patcher/jobs/progress_events.hpp"

namespace kivo {

// Smoothed transfer rate in bytes per second: samples closer than 50 ms apart keep the last rate, the
// first rate is taken as it is and later ones blend 30 % new into 70 % old.
class SpeedEstimate {
 public:
  using Clock = std::chrono::steady_clock;
  SpeedEstimate(Clock::time_point now, uint64_t bytes) : last_time_(now), last_bytes_(bytes) {}
  double update(uint64_t bytes, Clock::time_point now);

 private:
  Clock::time_point last_time_;
  uint64_t last_bytes_;
  std::optional<double> rate_;
};

// A "download-progress" payload for `downloaded` of `total` bytes at `rate` bytes per second: eta only
// when the rate is above 1 byte per second and bytes are still missing.
DownloadProgress progress_at(uint64_t downloaded, std::optional<uint64_t> total, double rate);

}  // namespace kivo
