#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kivo {

// Every fixed delay of the launcher (back-off, polling, report intervals, retry schedules, pauses) is
// written in production units and passed through one Tuning value, so that tests can shrink them all.
struct Tuning {
  double delay_scale = 1.0;      // 1.0 in production; tests use e.g. 0.01
  uint16_t ping_tcp_port = 80;   // the latency probe's TCP fall-back port

  std::chrono::milliseconds scaled(std::chrono::milliseconds production) const {
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(production.count()) * delay_scale));
  }
};

// Sleeps `production` (scaled) in slices of at most 150 ms (scaled); returns false as soon as `cancel`
// is seen set, before a slice.
bool sleep_unless_cancelled(const Tuning& tuning, std::chrono::milliseconds production,
                            const std::atomic<bool>& cancel);

}  // namespace kivo
