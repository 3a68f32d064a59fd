#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

#include "core/launcher_error.hpp"
#include "common/tuning.hpp"

namespace kivo {

// File work on an install folder that the game may still hold open. Failures are the system's errors;
// only "access denied" and "busy" kinds (EACCES, EPERM, EBUSY, ETXTBSY) are retried, everything else
// (a cross-volume rename among them) fails at once. Blocking: run on the blocking pool.
using FsStatus = std::expected<void, std::error_code>;

// Both treat a missing path as success.
Status remove_file_if_present(const std::filesystem::path& path);
Status remove_tree_if_present(const std::filesystem::path& folder);

bool is_retryable_file_error(const std::error_code& error);

// rename(2) replacing a file; 8 attempts with k × 75 ms between them.
FsStatus rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, const Tuning& tuning);

// Copies a file over `to` in place (a read-only destination is made writable first; the source's
// permission bits are kept); 10 attempts with k × 100 ms between them. The destination is opened for
// writing and truncated rather than replaced, so a running program's executable refuses (ETXTBSY).
FsStatus copy_file_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, const Tuning& tuning);

// Copies a tree onto another, creating folders as needed and deleting nothing. Unless `forced`, a file of
// 32 MiB or more whose destination has the same size is left alone (content not compared).
FsStatus copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, bool forced, const Tuning& tuning);

// Adds the owner's write permission when it is missing (the read-only attribute); errors ignored.
void clear_read_only(const std::filesystem::path& path);

}  // namespace kivo
