/*
 * Delivers a package's digest together with its progress events, either by reading the file or by
 * stepping through its size for a digest the caller already holds. Both ways feed running totals
 * to one HashProgress, whose answer also carries cancellation back and ends the loop.
 */
#include "patcher/verify/package_hash.hpp"

#include <algorithm>
#include <chrono>

#include "common/kill_point.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace {

// The "verify-progress" events of hashing a package of `size` bytes, told the running total after
// every block read; false once the job is cancelled.
class HashProgress {
 public:
  HashProgress(const JobReporter& reporter, uint64_t size, std::string_view status_text, const std::atomic<bool>& cancel)
      : reporter_(reporter), size_(size), status_text_(status_text), cancel_(cancel),
        throttle_(reporter.progress_interval()) {}

  bool after_block(uint64_t hashed) {
    // The final total bypasses the throttle, so the event with files_done 1 is not lost when it
    // follows closely on another.
    if (hashed == size_ || throttle_.allow()) {
      reporter_.verify_progress({.bytes_hashed = hashed,
                                  .total_bytes = size_,
                                  .percentage = percent_of(hashed, size_),
                                  .files_done = hashed == size_ ? 1u : 0u,
                                  .files_total = 1,
                                  .current_file = std::string(status_text_)});
    }
    // Read after the event is sent, so a cancel that arrives during the last block still turns the
    // outcome into Cancelled.
    return !cancel_.load();
  }

 private:
  const JobReporter& reporter_;
  uint64_t size_;
  std::string_view status_text_;
  const std::atomic<bool>& cancel_;
  ProgressThrottle throttle_;
};

}  // namespace

Result<std::string> hash_package(const JobReporter& reporter, const std::filesystem::path& package,
                                 std::string_view status_text, const std::atomic<bool>& cancel) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(package, ec);
  if (ec) return fail(LauncherError::io(ec));
  // An empty file yields no block and so no after_block call; this is its only cancel check.
  if (cancel.load()) return fail(LauncherError::cancelled());
  HashProgress progress(reporter, size, status_text, cancel);
  kill_point("package.hash");
  return sha256_file(package, [&](uint64_t hashed) { return progress.after_block(hashed); }, true);
}

Result<std::string> announce_package_digest(const JobReporter& reporter, uint64_t size, std::string digest,
                                            std::string_view status_text, const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(LauncherError::cancelled());
  HashProgress progress(reporter, size, status_text, cancel);
  kill_point("package.hash");
  for (uint64_t hashed = 0; hashed < size;) {
    // Clamped so that the last step equals `size` exactly, which after_block needs to recognise
    // the end: a package of two and a half blocks steps through one, two, then two and a half. A
    // size of 0 skips the loop.
    hashed = std::min(size, hashed + kHashReadSize);
    if (!progress.after_block(hashed)) return fail(LauncherError::cancelled());
  }
  return digest;
}

}  // namespace kivo
