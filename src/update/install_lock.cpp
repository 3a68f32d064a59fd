/*
 * Serialises installers with an flock on a file in the install root; the descriptor held by the
 * object is the lock, and closing it releases it.
 */
#include "update/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kivo {

Result<InstallLock> InstallLock::take(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(LauncherError::io(fmt::format("cannot create {}: {}", root.string(), ec.message())));
  auto file = root / ".update.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(LauncherError::io(fmt::format("cannot open {}", file.string()), errno));
  // LOCK_NB makes a second installer fail at once instead of waiting. O_CLOEXEC above keeps
  // programs started meanwhile from inheriting the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(LauncherError::conflict(
        "another installation of Kivo Client (an update, --install-user or --uninstall-user) is running; try again when it has finished"));
  }
  return InstallLock(fd);
}

InstallLock::~InstallLock() {
  // A moved-from object holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kivo
