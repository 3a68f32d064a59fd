#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "core/launcher_error.hpp"

namespace kivo::devservice {

// Persists in-memory state that several threads may change. Writers never hold the state's lock while
// writing: each takes a snapshot (bytes and the state's change count), writes it to a temporary file of
// its own and renames it into place; if the state changed meanwhile, it writes again, so the last rename
// always carries the newest state.
class LatestSnapshotFile {
 public:
  using Snapshot = std::function<std::pair<std::string, uint64_t>()>;  // bytes, change count
  using ChangeCount = std::function<uint64_t()>;

  LatestSnapshotFile(std::filesystem::path target, unsigned mode) : target_(std::move(target)), mode_(mode) {}
  Status write(const Snapshot& snapshot, const ChangeCount& change_count);
  const std::filesystem::path& target() const { return target_; }

  // Another process (the command line of the same data folder) may rewrite the file while the service
  // runs: true when the file on disk is not the one this object last wrote or marked as read.
  bool changed_on_disk() const;
  void mark_read();

 private:
  struct Stamp {
    uint64_t inode = 0, size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::filesystem::path& path);
  mutable std::mutex stamp_mutex_;
  Stamp seen_;

  std::filesystem::path target_;
  unsigned mode_;
  std::atomic<uint64_t> temp_counter_{0};
};

}  // namespace kivo::devservice
