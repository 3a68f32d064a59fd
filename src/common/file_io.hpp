#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// Reads a whole file; missing or unreadable files are Io errors (errno kept).
Result<std::string> read_file(const std::filesystem::path& path);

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
