#include "patcher/download/speed_estimate.hpp"

#include <cmath>
#include <limits>

namespace kivo {

double SpeedEstimate::update(uint64_t bytes, Clock::time_point now) {
  double dt = std::chrono::duration<double>(now - last_time_).count();
  // The baseline is kept, so these bytes count in the next sample.
  if (dt < 0.05) return rate_.value_or(0.0);
  // A count that fell, as after a restart from zero, gives 0 instead of wrapping.
  double instant = static_cast<double>(bytes >= last_bytes_ ? bytes - last_bytes_ : 0) / dt;
  rate_ = rate_ ? 0.3 * instant + 0.7 * *rate_ : instant;
  last_time_ = now;
  last_bytes_ = bytes;
  return *rate_;
}

DownloadProgress progress_at(uint64_t downloaded, std::optional<uint64_t> total, double rate) {
  DownloadProgress p;
  p.bytes_downloaded = downloaded;
  p.total_bytes = total;
  p.percentage = total ? percent_of(downloaded, *total) : 0.0;
  p.speed_mbps = rate * 8.0 / 1000000.0;
  if (total && rate > 1.0 && downloaded < *total) {
    double seconds = std::floor(static_cast<double>(*total - downloaded) / rate);
    constexpr double kLimit = static_cast<double>(std::numeric_limits<uint64_t>::max());
    p.eta_secs = seconds >= kLimit ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(seconds);
  }
  return p;
}

}  // namespace kivo
