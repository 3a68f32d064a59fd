#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivo {

// The desktop's lock against suspending the session while long work runs. One lock at a time.
// Implementations are used from one thread (SleepKeeper's).
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Takes the lock, saying `why`; a lock already held is replaced, the new one taken before the old one
  // goes so the session never gets a moment to sleep. False when the system offers no such lock (no bus,
  // no login manager): nothing is held and nothing else happens.
  virtual bool hold(const std::string& why) = 0;
  virtual void release() = 0;
};

// Keeps the lock in step with what the caller wants, on a thread of its own so that no caller ever waits
// on the bus. Wishes may come from any thread and out of order; the one with the highest sequence wins.
class SleepKeeper {
 public:
  explicit SleepKeeper(std::unique_ptr<SleepInhibitor> inhibitor);
  ~SleepKeeper();  // releases the lock and stops the thread
  SleepKeeper(const SleepKeeper&) = delete;
  SleepKeeper& operator=(const SleepKeeper&) = delete;

  // Hold the lock for `why`, or release it when nothing is given.
  void want(uint64_t sequence, std::optional<std::string> why);
  // Waits until every wish made so far has been carried out (tests and shut-down use it).
  void settle();

 private:
  void run();

  std::unique_ptr<SleepInhibitor> inhibitor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wanted_sequence_ = 0, applied_sequence_ = 0;
  std::optional<std::string> wanted_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kivo
