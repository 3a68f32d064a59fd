#pragma once
#include <filesystem>
#include <utility>

#include "core/launcher_error.hpp"

namespace kivo {

// The one lock of every program that changes the per-user install (self-update, --install-user,
// --uninstall-user), held for the whole change: none of them ever sees another's half-made folders or
// temporary names. Released when this goes (or the process ends).
class InstallLock {
 public:
  // Creates the install root when missing. Conflict when another installer holds the lock.
  static Result<InstallLock> take(const std::filesystem::path& root);
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kivo
