#include "patcher/install/file_ops.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/kill_point.hpp"
#include "common/unique_fd.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// One byte below 32 MiB, and the test is "above", so files of exactly 32 MiB already qualify for
// the skip.
constexpr uint64_t kOverlaySkipAbove = 33554431;

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

// Runs `attempt` up to `attempts` times, waiting k × `step` after the k-th retryable failure.
template <class Attempt>
FsStatus with_retries(int attempts, std::chrono::milliseconds step, const Tuning& tuning, Attempt attempt) {
  std::error_code last;
  for (int k = 1; k <= attempts; ++k) {
    auto outcome = attempt();
    if (outcome) return {};
    last = outcome.error();
    if (!is_retryable_file_error(last)) return std::unexpected(last);
    std::this_thread::sleep_for(tuning.scaled(step * k));
  }
  return std::unexpected(last);
}

FsStatus copy_bytes(int from, int to, uint64_t size) {
  uint64_t left = size;
  while (left > 0) {
    // The null offset makes the kernel advance the source's own position, so a partial send or an
    // interrupted call resumes where it stopped. One call asks for at most 1 GiB, so 2.5 GiB takes
    // at least three.
    ssize_t sent = ::sendfile(to, from, nullptr, left > (1u << 30) ? (1u << 30) : left);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return std::unexpected(errno_code(errno));
    if (sent == 0) break;  // the source shrank meanwhile
    left -= static_cast<uint64_t>(sent);
  }
  return {};
}

FsStatus copy_file_once(const fs::path& from, const fs::path& to) {
  clear_read_only(to);
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return std::unexpected(errno_code(errno));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return std::unexpected(errno_code(errno));
  const mode_t mode = info.st_mode & 07777;
  UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (target.get() < 0) return std::unexpected(errno_code(errno));
  if (::fchmod(target.get(), mode) != 0) return std::unexpected(errno_code(errno));
  if (auto copied = copy_bytes(source.get(), target.get(), static_cast<uint64_t>(info.st_size)); !copied) return copied;
  if (::close(target.release()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

// Compares sizes only, without reading content. Any error or a missing destination gives false,
// which leads to a copy.
bool same_large_file(const fs::directory_entry& source, const fs::path& destination) {
  std::error_code ec;
  const auto source_size = source.file_size(ec);
  if (ec || source_size <= kOverlaySkipAbove) return false;
  if (!fs::is_regular_file(destination, ec)) return false;
  return fs::file_size(destination, ec) == source_size && !ec;
}

}  // namespace

Status remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(LauncherError::io_errno(errno));
}

Status remove_tree_if_present(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(LauncherError::io(ec));
  return {};
}

bool is_retryable_file_error(const std::error_code& error) {
  // The errno values below have their meaning only in these two categories.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  const int value = error.value();
  return value == EACCES || value == EPERM || value == EBUSY || value == ETXTBSY;
}

FsStatus rename_with_retry(const fs::path& from, const fs::path& to, const Tuning& tuning) {
  using namespace std::chrono_literals;
  // Eight refused tries wait 75 ms × (1 + … + 8) = 2.7 s before scaling. Other errors, such as a
  // rename across file systems, return at once.
  return with_retries(8, 75ms, tuning, [&]() -> FsStatus {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::unexpected(errno_code(errno));
  });
}

FsStatus copy_file_with_retry(const fs::path& from, const fs::path& to, const Tuning& tuning) {
  using namespace std::chrono_literals;
  // Ten refused tries wait 5.5 s in all before scaling.
  return with_retries(10, 100ms, tuning, [&] { return copy_file_once(from, to); });
}

// Merges into an existing folder: files found only in the destination stay. The first failure ends
// the walk and leaves what was already copied.
FsStatus copy_tree(const fs::path& from, const fs::path& to, bool forced, const Tuning& tuning) {
  std::error_code ec;
  if (!fs::exists(to, ec)) {
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
  }
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto& entry = *it;
    const fs::path destination = to / entry.path().filename();
    // Links to folders are not descended into, so a link back up the tree cannot recurse without
    // end.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (auto copied = copy_tree(entry.path(), destination, forced, tuning); !copied) return copied;
      continue;
    }
    if (!forced && same_large_file(entry, destination)) continue;
    if (auto copied = copy_file_with_retry(entry.path(), destination, tuning); !copied) return copied;
    kill_point("install.copy");
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) return std::unexpected(ec);
  return {};
}

// Adds the owner's write bit and keeps the rest, so 0555 becomes 0755. A missing file is left for
// the caller's next step.
void clear_read_only(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IWUSR)) return;
  ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

}  // namespace kivo
