/*
 * Waits for an exclusive flock, retrying when a signal interrupts, and releases it by closing the
 * descriptor.
 */
#include "common/exclusive_lock.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

ExclusiveLock::ExclusiveLock(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kivo
