#include "patcher/verify/package_hash.hpp"

#include <chrono>

#include "app/app_context.hpp"
#include "common/kill_point.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/verify/progress_interval.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {

Result<std::string> hash_package(const AppContext* app, std::string_view game_id, const std::filesystem::path& package,
                                 std::string_view status_text, const std::atomic<bool>& cancel) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(package, ec);
  if (ec) return fail(LauncherError::io(ec));
  if (cancel.load()) return fail(LauncherError::cancelled());
  ProgressThrottle throttle(progress_interval(app));
  kill_point("package.hash");
  return sha256_file(package, [&](uint64_t hashed) {
    if (hashed == size || throttle.allow()) {
      emit_verify_progress(app, {.game_id = std::string(game_id),
                                 .bytes_hashed = hashed,
                                 .total_bytes = size,
                                 .percentage = percent_of(hashed, size),
                                 .files_done = hashed == size ? 1u : 0u,
                                 .files_total = 1,
                                 .current_file = std::string(status_text)});
    }
    return !cancel.load();
  });
}

}  // namespace kivo
