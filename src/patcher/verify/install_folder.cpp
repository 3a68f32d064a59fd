/*
 * Opens listed files relative to one held folder descriptor and hands each out as an object that
 * owns its own descriptor. A lookup ends in an open file, an empty ListedFile, or an error for
 * failures that do not simply mean absence.
 */
#include "patcher/verify/install_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "patcher/unpack/enclosed_name.hpp"

namespace kivo {

ListedFile::~ListedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A failed open leaves -1 here, and open() then answers every path as missing rather than with an
// error.
InstallFolder::InstallFolder(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

InstallFolder::~InstallFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ListedFile> InstallFolder::open(std::string_view listed_path) const {
  const auto inside = enclosed_name(listed_path);
  if (fd_ < 0 || !inside || inside->empty()) return ListedFile();
  struct stat st {};
  if (::fstatat(fd_, inside->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return ListedFile();
    return fail(LauncherError::io_errno(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return ListedFile();
  // Not following a link, and not waiting on a FIFO that took the file's place since it was looked at.
  const int fd = ::openat(fd_, inside->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  // Owns the descriptor from here on, so the early returns below close it.
  ListedFile file(fd);
  if (::fstat(fd, &st) != 0) return fail(LauncherError::io_errno(errno));
  // Tested again on the descriptor, since the name may have come to mean another file after the
  // first look.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return ListedFile();
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

}  // namespace kivo
