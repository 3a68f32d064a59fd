#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivo::devservice {

// Lets waits inside request handlers (planned delays, slow bodies) end at once when the service stops.
class StopSignal {
 public:
  // False when the service is stopping (now or during the wait).
  bool wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, duration, [this] { return stopping_; });
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  void set(bool stopping) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = stopping;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace kivo::devservice
