#include "common/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/exclusive_lock.hpp"
#include "common/kill_point.hpp"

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
