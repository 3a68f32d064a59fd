#pragma once
#include <chrono>
#include <cstdint>

namespace kivo {

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
inline uint64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace kivo
