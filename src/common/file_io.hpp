#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// Reads a whole file; missing or unreadable files are Io errors (errno kept).
Result<std::string> read_file(const std::filesystem::path& path);

// The files the launcher keeps for itself (settings, records, states, caches) are small, and any
// program of the user's may have put something else in their place: a huge or sparse file, a FIFO, a
// link to /dev/zero. This reads such a file only when it is a regular file of at most `max_bytes`, opened
// without following a link at its end and without blocking. Io errors: ENOENT when there is none, ELOOP
// for a link, EINVAL for anything but a regular file, EFBIG past `max_bytes`, else the system's.
inline constexpr size_t kSmallFileLimit = size_t{1} << 20;
Result<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes = kSmallFileLimit);
// Whether a failed read_small_file found nothing at all, as opposed to something it refused.
bool is_missing_file(const LauncherError& error);

// Writes `bytes` to `temp` (created afresh, replacing any leftover), then renames it over `target`. On
// failure the old target is untouched and the temporary file is removed. `mode` applies to the new file
// from its creation. Writers in one folder take turns, in this process and across programs, so two saves
// of one file through one temporary name both succeed and the file is always one of them, whole.
Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                               std::string_view bytes, unsigned mode = 0644);
// The same through "<target>.tmp" beside it: a writer killed half-way leaves the old file whole and a
// temporary one the next write replaces.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// Writes every byte of `bytes` at the descriptor's position, retrying interrupted and partial writes.
Status write_all(int fd, std::string_view bytes);

// Writes `bytes` to `path`, replacing its content.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kivo
