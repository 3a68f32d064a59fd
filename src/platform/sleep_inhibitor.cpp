/*
 * Callers record a numbered wish under the mutex, and one worker thread brings the inhibitor in
 * line with the latest. The applied number trails the wanted one, and their being equal is what
 * settle() waits for.
 */
#include "platform/sleep_inhibitor.hpp"

namespace kivo {

SleepKeeper::SleepKeeper(std::unique_ptr<SleepInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)), thread_([this] { run(); }) {}

SleepKeeper::~SleepKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SleepKeeper::want(uint64_t sequence, std::optional<std::string> why) {
  {
    std::lock_guard lock(mutex_);
    // Numbers start at 0, so the first wish needs at least 1. After wish 5, a late 4 or a second 5
    // is dropped.
    if (sequence <= wanted_sequence_) return;
    wanted_sequence_ = sequence;
    wanted_ = std::move(why);
  }
  changed_.notify_all();
}

void SleepKeeper::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return applied_sequence_ == wanted_sequence_; });
}

void SleepKeeper::run() {
  std::optional<std::string> held;
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || applied_sequence_ != wanted_sequence_; });
    if (stopping_) break;
    const uint64_t sequence = wanted_sequence_;
    const std::optional<std::string> wanted = wanted_;
    lock.unlock();
    // The bus is spoken to without the lock; a wish made meanwhile is picked up by the next round.
    if (wanted != held) {
      if (!wanted) inhibitor_->release();
      // A failed hold leaves `held` empty, so a later wish with the same reason tries again.
      held = wanted && inhibitor_->hold(*wanted) ? wanted : std::nullopt;
    }
    lock.lock();
    applied_sequence_ = sequence;
    lock.unlock();
    changed_.notify_all();
  }
  if (held) inhibitor_->release();
}

}  // namespace kivo
