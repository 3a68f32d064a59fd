#include "patcher/download/part_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "patcher/download/download_failures.hpp"

namespace kivo {

Result<PartFile> PartFile::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::CreateEmpty: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::ExistingAppend: flags |= O_WRONLY | O_APPEND; break;
    case Mode::ExistingChunks: flags |= O_RDWR; break;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(file_error(path, errno));
  return PartFile(path, fd);
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
}

LauncherError PartFile::error(int os_errno) const { return file_error(path_, os_errno); }

namespace {

// A file system in memory would zero every page of a reserved length up front (a tenth of a second per
// gigabyte, before the first byte is fetched) for nothing: the chunks fill whole pages anyway.
bool lives_in_memory(int fd) {
  struct statfs volume {};
  return ::fstatfs(fd, &volume) == 0 && volume.f_type == TMPFS_MAGIC;
}

}  // namespace

Status PartFile::allocate(uint64_t length) {
  struct stat before {};
  if (::fstat(fd_, &before) != 0) return fail(error(errno));
  // Real blocks, not a sparse file: chunks then land in allocated extents, so writing them back during
  // the download does no block allocation on the way (several times less system time), and a full disk
  // shows up here instead of halfway through the download.
  if (!lives_in_memory(fd_)) {
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(length)) == 0) return {};
    const int refused = errno;
    if (refused == ENOSPC) {  // some file systems keep the blocks they managed to reserve
      (void)::ftruncate(fd_, before.st_size);
      return fail(error(refused));
    }
    if (refused != EOPNOTSUPP && refused != ENOSYS) return fail(error(refused));
  }
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(error(errno));
  return {};
}

Status PartFile::write_at(uint64_t offset, std::string_view bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error(errno));
    if (n == 0) return fail(LauncherError::io("failed to write chunk bytes to disk"));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status PartFile::append(std::string_view bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error(errno));
    if (n == 0) return fail(LauncherError::io("failed to write bytes to disk"));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status PartFile::sync() const {
  if (::fsync(fd_) != 0) return fail(error(errno));
  return {};
}

void PartFile::start_writeback(uint64_t offset, uint64_t length) const {
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::optional<uint64_t> part_file_length(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Status BufferedAppender::write(std::string_view piece) {
  if (buffer_.size() + piece.size() > buffer_.capacity()) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (piece.size() >= buffer_.capacity()) return file_.append(piece);
  }
  buffer_.append(piece);
  return {};
}

Status BufferedAppender::flush() {
  if (buffer_.empty()) return {};
  auto written = file_.append(buffer_);
  buffer_.clear();
  return written;
}

}  // namespace kivo
