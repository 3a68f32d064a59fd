#include "patcher/verify/scan_install.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_context.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/progress_interval.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr uint64_t kSmallInstall = 26214400;

uint64_t total_to_hash(const std::vector<FileCheck>& checks, const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& check : checks) {
    if (check.size) {
      total += *check.size;
      continue;
    }
    std::error_code ec;
    auto file = path_inside(folder, check.path);
    const uint64_t size = file ? fs::file_size(*file, ec) : 0;
    total += (!file || ec) ? 1 : size;
  }
  return total == 0 ? 1 : total;
}

void pause_for(const AppContext* app, std::chrono::milliseconds production) {
  if (app) std::this_thread::sleep_for(app->tuning.scaled(production));
}

// The state of one scan: the totals, the bytes done and the event throttle.
class Scan {
 public:
  Scan(std::string_view game_id, const AppContext* app, uint64_t total, uint64_t files_total)
      : game_id_(game_id), app_(app), total_(total), files_total_(files_total), throttle_(progress_interval(app)) {}

  // True when the entry shows a problem.
  Result<bool> check(const FileCheck& entry, const fs::path& folder, uint64_t index, const std::atomic<bool>& cancel);
  void report(uint64_t hashed, uint64_t files_done, const std::string& current) const {
    emit_verify_progress(app_, {game_id_, hashed, total_, percent_of(hashed, total_), files_done, files_total_, current});
  }
  uint64_t total() const { return total_; }

 private:
  std::string game_id_;
  const AppContext* app_;
  uint64_t total_, files_total_, done_ = 0;
  ProgressThrottle throttle_;
};

Result<bool> Scan::check(const FileCheck& entry, const fs::path& folder, uint64_t index, const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(LauncherError::cancelled());
  std::error_code ec;
  auto file = path_inside(folder, entry.path);
  if (!file || !fs::exists(*file, ec)) return entry.required;
  const auto status = fs::symlink_status(*file, ec);
  const uint64_t size = fs::is_regular_file(status) ? fs::file_size(*file, ec) : 0;
  if (ec) return fail(LauncherError::io(ec));
  if (size == 0) return entry.required;
  auto digest = sha256_file(*file, [&](uint64_t count) {
    const uint64_t reached = done_ + count;
    if (throttle_.allow() || reached >= total_) report(std::min(reached, total_), index, entry.path);
    return !cancel.load();
  });
  if (!digest) return fail(digest.error());
  if (entry.sha256 && !hashes_match(*digest, *entry.sha256)) return true;
  done_ = std::min(total_, done_ + size);
  report(done_, index + 1, entry.path);
  if (total_ < kSmallInstall) pause_for(app_, 35ms);
  return false;
}

}  // namespace

Result<bool> scan_install(const std::vector<FileCheck>& checks, const fs::path& folder, std::string_view game_id,
                          const AppContext* app, const std::atomic<bool>& cancel) {
  const uint64_t files_total = checks.empty() ? 1 : checks.size();
  Scan scan(game_id, app, total_to_hash(checks, folder), files_total);
  scan.report(0, 0, checks.empty() ? std::string("Brakka.exe") : checks.front().path);
  for (uint64_t i = 0; i < checks.size(); ++i) {
    auto problem = scan.check(checks[i], folder, i, cancel);
    if (!problem || *problem) return problem;
  }
  scan.report(scan.total(), files_total, "Verification complete");
  pause_for(app, 220ms);
  return false;
}

}  // namespace kivo
