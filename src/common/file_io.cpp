#include "common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/exclusive_lock.hpp"
#include "common/kill_point.hpp"
#include "common/unique_fd.hpp"

namespace kivo {
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(LauncherError::io_errno(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

Status write_to(const std::filesystem::path& path, std::string_view bytes, unsigned mode, int flags = O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return fail(LauncherError::io_errno(errno));
  return written;
}

std::unexpected<LauncherError> refused_file(const struct stat& info, size_t max_bytes) {
  if (S_ISLNK(info.st_mode)) return fail(LauncherError::io("is a symbolic link", ELOOP));
  if (!S_ISREG(info.st_mode)) return fail(LauncherError::io("is not a regular file", EINVAL));
  return fail(LauncherError::io(fmt::format("is larger than {} bytes", max_bytes), EFBIG));
}

bool acceptable(const struct stat& info, size_t max_bytes) {
  return S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= max_bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(LauncherError::io_errno(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes) {
  // Looked at before it is opened, so that nothing but a regular file is ever opened: opening a device
  // can do more than give bytes.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(LauncherError::io_errno(errno));
  if (!acceptable(info, max_bytes)) return refused_file(info, max_bytes);
  // Something swapped in after the look is caught here: a link by O_NOFOLLOW, a FIFO by O_NONBLOCK (it
  // opens at once) and by the second look.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return fail(LauncherError::io_errno(errno));
  if (::fstat(file.get(), &info) != 0) return fail(LauncherError::io_errno(errno));
  if (!acceptable(info, max_bytes)) return refused_file(info, max_bytes);
  // Read to one byte past the limit: a file that grew since the look is refused, not cut.
  std::string out(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > max_bytes) break;
      out.resize(std::min(max_bytes + 1, have * 2));
    }
    ssize_t n = ::read(file.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(LauncherError::io_errno(errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > max_bytes) return refused_file(info, max_bytes);
  out.resize(have);
  return out;
}

bool is_missing_file(const LauncherError& error) {
  return error.is(ErrorKind::Io) && (error.os_errno() == ENOENT || error.os_errno() == ENOTDIR);
}

Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                               std::string_view bytes, unsigned mode) {
  // Two programs saving the same file through the same temporary name (the window and kivoctl both saving
  // settings) would otherwise remove or rename each other's half-written temporary file. A folder that
  // cannot be locked is written unlocked.
  const auto folder = temp.parent_path().empty() ? std::filesystem::path(".") : temp.parent_path();
  ExclusiveLock writers_take_turns(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A fresh temporary file, so that `mode` holds from the first byte: a leftover one (or a link planted
  // in its place) would keep its own permissions through a truncating open.
  ::unlink(temp.c_str());
  if (auto written = write_to(temp, bytes, mode, O_EXCL); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  kill_point("file.replace", target.filename().native());
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(LauncherError::io_errno(e));
  }
  return {};
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  auto temp = target;
  temp += ".tmp";
  return replace_file_atomically(target, temp, bytes, mode);
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) { return write_to(path, bytes, 0644); }

}  // namespace kivo
