#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/launcher_error.hpp"

namespace kivo {

// One entry of a game folder, relative to it.
struct TreeEntry {
  enum class Kind { Folder, File, Link };
  std::filesystem::path path;
  Kind kind;
  uint64_t size = 0;  // a file's bytes
};

// The entries of `folder`, each folder before what it holds; links are not followed. The install
// record, when there is one, comes last, so that a copy cut short never claims the game. Io when the
// folder or one of its entries cannot be read.
Result<std::vector<TreeEntry>> list_tree(const std::filesystem::path& folder);
uint64_t bytes_of(const std::vector<TreeEntry>& entries);

// Called with the bytes copied since the last call; false stops the copy with Cancelled.
using CopyObserver = std::function<bool(uint64_t bytes)>;

// Copies one file, with its permission bits and times, to `to`, which must not exist yet: a reflink
// where the file system can share the blocks, else copy_file_range(), else reads and writes (between
// file systems the kernel may refuse the second). Blocking.
Status copy_file_across(const std::filesystem::path& from, const std::filesystem::path& to, const CopyObserver& observer);

// Copies one entry of `from` to the same place under `to`; its folder exists already.
Status copy_entry(const std::filesystem::path& from, const std::filesystem::path& to, const TreeEntry& entry,
                  const CopyObserver& observer);

// Flushes everything written to the file system that holds `folder` to stable storage.
Status flush_file_system(const std::filesystem::path& folder);

// The device of `path`, or of its nearest ancestor that exists.
dev_t device_of(const std::filesystem::path& path);

}  // namespace kivo
