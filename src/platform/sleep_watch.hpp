#pragma once
#include <functional>

namespace kivo {

// Tells when the machine has woken from a suspend: connections that were open across it are dead, however
// long their own time-outs would take to say so. Thread contract: on_wake once, before start(); any thread.
class SleepWatch {
 public:
  virtual ~SleepWatch() = default;
  // `woke` runs after every wake-up, on a thread of the watch's.
  virtual void on_wake(std::function<void()> woke) = 0;
  // Begins watching (idempotent, never waits).
  virtual void start() = 0;
};

// Where nothing tells.
class NoSleepWatch final : public SleepWatch {
 public:
  void on_wake(std::function<void()>) override {}
  void start() override {}
};

}  // namespace kivo
