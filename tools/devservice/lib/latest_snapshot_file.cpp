/*
 * Replaces the target file with snapshots and remembers the inode, size and modification time
 * found there afterwards. changed_on_disk() compares a fresh stat with that stamp, which write()
 * and mark_read() both update.
 */
#include "latest_snapshot_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"

namespace kivo::devservice {

Status LatestSnapshotFile::write(const Snapshot& snapshot, const ChangeCount& change_count) {
  for (;;) {
    auto [bytes, count] = snapshot();
    auto temp = target_;
    // The process id separates processes and the counter separates concurrent writes of this
    // object.
    temp += fmt::format(".{}.{}.tmp", ::getpid(), temp_counter_.fetch_add(1));
    if (auto s = replace_file_atomically(target_, temp, bytes, mode_); !s) return s;
    mark_read();
    if (change_count() == count) return {};
  }
}

LatestSnapshotFile::Stamp LatestSnapshotFile::stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  // A missing file gives the zero stamp, equal to the initial seen_, so a file that never existed
  // counts as unchanged.
  if (::stat(path.c_str(), &st) != 0) return {};
  return Stamp{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool LatestSnapshotFile::changed_on_disk() const {
  auto now = stamp_of(target_);
  std::lock_guard lock(stamp_mutex_);
  return !(now == seen_);
}

void LatestSnapshotFile::mark_read() {
  auto now = stamp_of(target_);
  std::lock_guard lock(stamp_mutex_);
  seen_ = now;
}

}  // namespace kivo::devservice
