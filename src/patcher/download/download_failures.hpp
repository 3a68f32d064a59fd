#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// The one place that decides whether a failed request is worth another attempt, by the error's kind:
// transport failures, the transient statuses (408, 429, 5xx) and short or overlong bodies.
bool is_retryable(const LauncherError& error);
bool is_transient_status(uint16_t status);  // 408, 429, 500 to 599

// Wait before retry `attempt` (counted from 0): 1, 2, 3, 5, 7, 9 s, then 12 s for every later one.
std::chrono::milliseconds backoff_delay(uint32_t attempt);

// The engine's fixed failure texts.
LauncherError package_not_found(std::string_view url);
LauncherError download_failed(uint16_t status, std::string_view url);
LauncherError unexpected_range_status(uint16_t status, uint64_t first_byte, uint64_t last_byte);
LauncherError download_incomplete(uint64_t done, uint64_t total);
LauncherError chunk_overflow(uint32_t chunk, uint64_t received, uint64_t length);
// A host that sends the package compressed (or otherwise encoded) would have its encoding written to
// disk as if it were the package: refused before any byte is kept, and never retried.
LauncherError encoded_package(uint16_t status, std::string_view encoding, std::string_view url);
// Io about one of the engine's own files: the system's text after the file's path, so a player can
// tell which file is in the way ("Is a directory" alone names nothing).
LauncherError file_error(const std::filesystem::path& path, int os_errno);
LauncherError file_error(const std::filesystem::path& path, const std::error_code& error);
LauncherError chunk_short(uint32_t chunk, uint64_t received, uint64_t length);

}  // namespace kivo
