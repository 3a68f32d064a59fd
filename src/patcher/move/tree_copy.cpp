/*
 * Lists a folder tree and re-creates it elsewhere one entry at a time. The list from list_tree()
 * is meant to be walked in order through copy_entry(), which makes folders and links itself and
 * hands files to copy_file_across(). That one tries a clone of the blocks, then a copy inside the
 * kernel, then plain reads and writes, and reports progress to an observer that can stop it. No
 * state is shared between calls, and an entry that fails half-way stays on disk for the caller to
 * remove. Copies are sure to be on stable storage only after flush_file_system().
 */
#include "patcher/move/tree_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/file_io.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr size_t kChunk = 8 << 20;  // a cancel or pause is noticed between chunks

// Owns one descriptor and closes it on every return path; a negative value is a failed open and is
// left alone. It cannot be copied, since two owners would close the same number twice.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// copy_file_range() chunk by chunk; false (with nothing copied) when the kernel cannot do it here.
Result<bool> copy_in_kernel(int in, int out, uint64_t size, const CopyObserver& observer) {
  uint64_t done = 0;
  while (done < size) {
    // The null offsets make both descriptors' own positions advance, so each call goes on where
    // the last one stopped: a 20 MiB file is asked for as 8, 8 and 4 MiB, and a shorter answer
    // only means more rounds.
    const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, std::min<uint64_t>(kChunk, size - done), 0);
    if (got < 0 && errno == EINTR) continue;
    // These codes mean "not possible here" only before the first byte. Later they are real errors,
    // because false promises the caller an untouched target.
    if (got < 0 && done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      return false;
    if (got < 0) return fail(LauncherError::io_errno(errno));
    if (got == 0) break;  // the file shrank meanwhile: what is there is copied, and the check will tell
    done += static_cast<uint64_t>(got);
    if (observer && !observer(static_cast<uint64_t>(got))) return fail(LauncherError::cancelled());
  }
  return true;
}

Status copy_by_reading(int in, int out, const CopyObserver& observer) {
  auto buffer = std::make_unique_for_overwrite<char[]>(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), 1 << 20);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(LauncherError::io_errno(errno));
    if (got == 0) return {};
    if (auto written = write_all(out, std::string_view(buffer.get(), static_cast<size_t>(got))); !written) return written;
    if (observer && !observer(static_cast<uint64_t>(got))) return fail(LauncherError::cancelled());
  }
}

}  // namespace

Result<std::vector<TreeEntry>> list_tree(const fs::path& folder) {
  std::vector<TreeEntry> out;
  std::optional<TreeEntry> record;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return fail(LauncherError::io(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(LauncherError::io(ec));
    const auto status = it->symlink_status(ec);
    if (ec) return fail(LauncherError::io(ec));
    TreeEntry entry{fs::relative(it->path(), folder), TreeEntry::Kind::File};
    if (fs::is_symlink(status)) {
      entry.kind = TreeEntry::Kind::Link;
    } else if (fs::is_directory(status)) {
      entry.kind = TreeEntry::Kind::Folder;
    } else {
      entry.size = it->file_size(ec);
      if (ec) return fail(LauncherError::io(ec));
    }
    // The whole relative path is compared with the bare file name, so only a record directly in
    // the folder is held back; a file of that name in a subfolder keeps its place in the list.
    if (entry.path == install_record_file(fs::path()).filename()) record = std::move(entry);
    else out.push_back(std::move(entry));
  }
  if (record) out.push_back(std::move(*record));
  return out;
}

// Folders and links keep size 0, so the total is that of the file contents alone.
uint64_t bytes_of(const std::vector<TreeEntry>& entries) {
  uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  return total;
}

Status copy_file_across(const fs::path& from, const fs::path& to, const CopyObserver& observer) {
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since the listing, rather
  // than copying what it points to.
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return fail(LauncherError::io_errno(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(LauncherError::io_errno(errno));
  // O_EXCL turns a leftover target into an error instead of overwriting it, so a copy that was cut
  // short has to be removed before it is tried again.
  const Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.fd < 0) return fail(LauncherError::io_errno(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  // A clone takes the whole file in one step: the observer hears the full size once, and a cancel
  // is noticed only afterwards. Any failure of the clone leads to the chunked copy.
  if (::ioctl(out.fd, FICLONE, in.fd) == 0) {
    if (observer && !observer(size)) return fail(LauncherError::cancelled());
  } else {
    auto in_kernel = copy_in_kernel(in.fd, out.fd, size, observer);
    if (!in_kernel) return fail(in_kernel.error());
    // False means both positions are still at the start, so the reading copies the file from its
    // first byte.
    if (!*in_kernel)
      if (auto copied = copy_by_reading(in.fd, out.fd, observer); !copied) return copied;
  }
  // The umask does not narrow a copy: the game's files keep the bits they had.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // This has to follow the last write, which would set a new modification time. With a umask of
  // 022 a 0775 file was created as 0755, and fchmod() gives it 0775 again.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::futimens(out.fd, times) != 0)
    return fail(LauncherError::io_errno(errno));
  return {};
}

Status copy_entry(const fs::path& from, const fs::path& to, const TreeEntry& entry, const CopyObserver& observer) {
  const auto source = from / entry.path, target = to / entry.path;
  std::error_code ec;
  switch (entry.kind) {
    case TreeEntry::Kind::Folder: {
      struct stat st {};
      if (::lstat(source.c_str(), &st) != 0) return fail(LauncherError::io_errno(errno));
      // A folder that is already there counts as made and keeps the mode it has.
      if (::mkdir(target.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST) return fail(LauncherError::io_errno(errno));
      return {};
    }
    case TreeEntry::Kind::Link: {
      const auto points_to = fs::read_symlink(source, ec);
      if (!ec) fs::create_symlink(points_to, target, ec);
      if (ec) return fail(LauncherError::io(ec));
      return {};
    }
    case TreeEntry::Kind::File:
      return copy_file_across(source, target, observer);
  }
  return {};
}

// One syncfs() covers the whole file system, so a single call after the last entry does for the
// entire tree; any folder on it will serve.
Status flush_file_system(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::syncfs(fd.fd) != 0) return fail(LauncherError::io_errno(errno));
  return {};
}

// With only /games present, /games/a/b gives the device of /games. The climb ends where a path is
// its own parent, at the root or at the empty path that a relative one shrinks to, and 0 then
// means no device was found.
dev_t device_of(const fs::path& path) {
  for (auto at = path;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (at == at.parent_path()) return 0;
  }
}

}  // namespace kivo
