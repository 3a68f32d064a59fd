/*
 * Produces a package's digest together with the progress events that go with hashing it.
 * hash_package() reads the file and reports through a callback after each block, while
 * announce_package_digest() walks the same block steps over a digest it was given. Both feed one
 * HashProgress, which decides when an event goes out and passes the cancel flag back as its return
 * value.
 */
#include "patcher/verify/package_hash.hpp"

#include <algorithm>
#include <chrono>

#include "app/app_context.hpp"
#include "common/kill_point.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/verify/progress_interval.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace {

// The "verify-progress" events of hashing a package of `size` bytes, told the running total after
// every block read; false once the job is cancelled.
class HashProgress {
 public:
  HashProgress(const AppContext* app, std::string_view game_id, uint64_t size, std::string_view status_text,
               const std::atomic<bool>& cancel)
      : app_(app), game_id_(game_id), size_(size), status_text_(status_text), cancel_(cancel),
        throttle_(progress_interval(app)) {}

  bool after_block(uint64_t hashed) {
    // Reaching the full size goes round the throttle, so the event with files_done 1 is not lost
    // to it.
    if (hashed == size_ || throttle_.allow()) {
      emit_verify_progress(app_, {.game_id = std::string(game_id_),
                                  .bytes_hashed = hashed,
                                  .total_bytes = size_,
                                  .percentage = percent_of(hashed, size_),
                                  .files_done = hashed == size_ ? 1u : 0u,
                                  .files_total = 1,
                                  .current_file = std::string(status_text_)});
    }
    // Read after the event, so a cancelled job may still send one for the block just finished.
    return !cancel_.load();
  }

 private:
  const AppContext* app_;
  // This view, the status text and the cancel flag are borrowed, so the object must not outlive
  // the call that supplied them; both users keep it as a local.
  std::string_view game_id_;
  uint64_t size_;
  std::string_view status_text_;
  const std::atomic<bool>& cancel_;
  ProgressThrottle throttle_;
};

}  // namespace

Result<std::string> hash_package(const AppContext* app, std::string_view game_id, const std::filesystem::path& package,
                                 std::string_view status_text, const std::atomic<bool>& cancel) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(package, ec);
  // Tested before the cancel flag: a package whose size cannot be read gives Io even when the job
  // is cancelled.
  if (ec) return fail(LauncherError::io(ec));
  if (cancel.load()) return fail(LauncherError::cancelled());
  HashProgress progress(app, game_id, size, status_text, cancel);
  kill_point("package.hash");
  // A false from the callback is how cancellation reaches the hashing between blocks.
  return sha256_file(package, [&](uint64_t hashed) { return progress.after_block(hashed); }, true);
}

Result<std::string> announce_package_digest(const AppContext* app, std::string_view game_id, uint64_t size,
                                            std::string digest, std::string_view status_text,
                                            const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(LauncherError::cancelled());
  HashProgress progress(app, game_id, size, status_text, cancel);
  kill_point("package.hash");
  // An empty package skips the loop, so its digest is returned without an event.
  for (uint64_t hashed = 0; hashed < size;) {
    // The cap makes the last step land exactly on size, which after_block() needs to see
    // completion. A package of two and a half blocks takes three steps: one block, two blocks,
    // then size.
    hashed = std::min(size, hashed + kHashReadSize);
    // Cancellation during the last step still gives Cancelled, although the digest is known.
    if (!progress.after_block(hashed)) return fail(LauncherError::cancelled());
  }
  return digest;
}

}  // namespace kivo
