/*
 * Builds the errors a download can end with and decides which of them earn another attempt, and
 * after what wait. The two halves meet in the error itself: is_retryable looks at its kind, its
 * HTTP status or the first words of its text, so what a builder puts there settles whether its
 * error is retried.
 */
#include "patcher/download/download_failures.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "common/text.hpp"

namespace kivo {

bool is_transient_status(uint16_t status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool is_retryable(const LauncherError& error) {
  switch (error.kind()) {
    case ErrorKind::Network:
    case ErrorKind::Http:
      return true;
    case ErrorKind::Api:
      return is_transient_status(error.status());
    case ErrorKind::Integrity:
      // Tells a body of the wrong length from other integrity failures by its text alone:
      // download_incomplete, chunk_overflow and chunk_short begin with these words, and rewording
      // one of them would make its error final.
      return error.detail().starts_with("download incomplete");
    default:
      return false;
  }
}

std::chrono::milliseconds backoff_delay(uint32_t attempt) {
  static constexpr std::array<int, 7> seconds{1, 2, 3, 5, 7, 9, 12};
  // Attempts past the table stay on its last entry: attempt 2 waits 3 s, attempts 6 and 7 both
  // wait 12 s.
  return std::chrono::seconds(seconds[attempt < seconds.size() ? attempt : seconds.size() - 1]);
}

LauncherError package_not_found(std::string_view url) {
  return LauncherError::api(404, fmt::format("Game package not found on the download server ({}).", url));
}

LauncherError download_failed(uint16_t status, std::string_view url) {
  return LauncherError::api(status, fmt::format("Download failed (HTTP {}, {}).", status, url));
}

LauncherError unexpected_range_status(uint16_t status, uint64_t first_byte, uint64_t last_byte) {
  return LauncherError::api(status, fmt::format("Unexpected HTTP {} while fetching range {}-{}", status, first_byte, last_byte));
}

LauncherError download_incomplete(uint64_t done, uint64_t total) {
  return LauncherError::integrity(fmt::format("download incomplete ({} of {} bytes). Try again to resume.", done, total));
}

LauncherError chunk_overflow(uint32_t chunk, uint64_t received, uint64_t length) {
  return LauncherError::integrity(fmt::format("download incomplete: chunk {} overflow ({} > {})", chunk, received, length));
}

// An Api error with the answer's own status, so an encoded 200 or 206 is final under is_retryable.
LauncherError encoded_package(uint16_t status, std::string_view encoding, std::string_view url) {
  return LauncherError::api(
      status, fmt::format("Download failed: the server sent the package with Content-Encoding {} ({}).", encoding, url));
}

LauncherError chunk_short(uint32_t chunk, uint64_t received, uint64_t length) {
  return LauncherError::integrity(fmt::format("download incomplete: chunk {} got {} of {} bytes", chunk, received, length));
}

LauncherError file_error(const std::filesystem::path& path, int os_errno) {
  return LauncherError::io(fmt::format("{}: {}", lossy_utf8(path.string()), std::strerror(os_errno)), os_errno);
}

LauncherError file_error(const std::filesystem::path& path, const std::error_code& error) {
  // Converted first for its text and errno; the errno is carried over so that it survives the new
  // wording with the path.
  auto plain = LauncherError::io(error);
  return LauncherError::io(fmt::format("{}: {}", lossy_utf8(path.string()), plain.detail()), plain.os_errno());
}

}  // namespace kivo
