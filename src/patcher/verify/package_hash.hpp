#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "patcher/jobs/job_reporter.hpp"

namespace kivo {

// Status texts shown as the current file while a package is hashed.
inline constexpr std::string_view kVerifyingArchiveText = "Verifying downloaded archive...";
inline constexpr std::string_view kVerifyingPatchText = "Verifying update patch...";

// SHA-256 of a downloaded package as 64 lower-case hex digits, with "verify-progress" events (one per
// throttle interval plus one at the end; none for an empty file). Io or Cancelled. Blocking: run it on
// the blocking pool.
Result<std::string> hash_package(const JobReporter& reporter, const std::filesystem::path& package,
                                 std::string_view status_text, const std::atomic<bool>& cancel);

// The same outcome and events for a package of `size` bytes whose digest is already known (computed
// while it downloaded), as if its file were hashed in no time: the first block's event and the last.
// Cancelled when the job is.
Result<std::string> announce_package_digest(const JobReporter& reporter, uint64_t size, std::string digest,
                                            std::string_view status_text, const std::atomic<bool>& cancel);

}  // namespace kivo
