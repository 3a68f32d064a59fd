#pragma once

namespace kivo {

// Holds an exclusive flock on a descriptor it owns while it lives; other processes taking the same lock
// wait their turn. A descriptor that could not be opened (negative) holds nothing: the caller's work
// then goes ahead unlocked.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(int fd);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  int fd_;
};

}  // namespace kivo
