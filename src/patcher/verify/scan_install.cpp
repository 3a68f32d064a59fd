#include "patcher/verify/scan_install.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

#include "common/ordered_steps.hpp"
#include "patcher/install/game_layout.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/digest_cache.hpp"
#include "patcher/verify/install_folder.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr uint64_t kSmallInstall = 26214400;

// What each entry gives to hash: its listed size, else its file's size (1 for a file that cannot be
// measured, so that it still counts).
std::vector<uint64_t> sizes_to_hash(const std::vector<FileCheck>& checks, const fs::path& folder) {
  std::vector<uint64_t> sizes;
  sizes.reserve(checks.size());
  for (const auto& check : checks) {
    if (check.size) {
      sizes.push_back(*check.size);
      continue;
    }
    std::error_code ec;
    auto file = path_inside(folder, check.path);
    const uint64_t size = file ? fs::file_size(*file, ec) : 0;
    sizes.push_back((!file || ec) ? 1 : size);
  }
  return sizes;
}

// The pauses that pace a progress bar, for someone who watches it.
void pause_for(const JobReporter& reporter, std::chrono::milliseconds production) {
  if (reporter.reports()) std::this_thread::sleep_for(reporter.scaled(production));
}

// The state of one scan, shared by its threads: the totals, the bytes hashed so far, the files finished
// and the event throttle, behind one lock that is held only to update them and emit. Bytes and files in
// the events never go back; entries that run in vain (an earlier one decided the answer) stay silent.
class Scan {
 public:
  Scan(const JobReporter& reporter, uint64_t total, uint64_t files_total, const OrderedSteps& steps, DigestCache* known,
       bool paced)
      : reporter_(reporter), paced_(paced), total_(total), files_total_(files_total), steps_(steps), known_(known),
        throttle_(reporter.progress_interval()) {}

  // True when the entry shows a problem.
  Result<bool> check(const FileCheck& entry, const InstallFolder& folder, size_t index, const std::atomic<bool>& cancel);
  void report_start(const std::string& current) { report(0, 0, current); }
  void report_complete() { report(total_, files_total_, "Verification complete"); }

 private:
  Result<std::string> digest_of(const FileCheck& entry, int fd, size_t index, const std::atomic<bool>& cancel);
  void add_hashed(size_t index, uint64_t bytes, const std::string& current);
  void file_done(size_t index, const std::string& current, bool hashed);
  void report(uint64_t hashed, uint64_t files_done, const std::string& current) const {
    reporter_.verify_progress({hashed, total_, percent_of(hashed, total_), files_done, files_total_, current});
  }

  const JobReporter& reporter_;
  const bool paced_;
  const uint64_t total_, files_total_;
  const OrderedSteps& steps_;
  DigestCache* known_;
  std::mutex mutex_;
  uint64_t hashed_ = 0, files_done_ = 0;
  ProgressThrottle throttle_;
};

Result<bool> Scan::check(const FileCheck& entry, const InstallFolder& folder, size_t index,
                         const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(LauncherError::cancelled());
  auto file = folder.open(entry.path);
  if (!file) return fail(file.error());
  // Missing, not a plain file, or empty: a problem when the file is required, else a file done without
  // hashing.
  if (!file->is_open()) {
    if (!entry.required) file_done(index, entry.path, false);
    return entry.required;
  }
  const auto identity = known_ ? read_file_identity(file->fd()) : std::nullopt;
  if (auto remembered = identity ? known_->lookup(entry.path, *identity) : std::nullopt) {
    // Counted like a hashed file, but silently: a scan of unchanged files is over in moments.
    add_hashed(index, file->size(), entry.path);
    if (entry.sha256 && !hashes_match(*remembered, *entry.sha256)) return true;
    file_done(index, entry.path, false);
    return false;
  }
  auto digest = digest_of(entry, file->fd(), index, cancel);
  if (!digest) return fail(digest.error());
  // Remembered only when nothing changed the file while it was read.
  if (identity && read_file_identity(file->fd()) == identity) known_->remember(entry.path, *identity, *digest);
  if (entry.sha256 && !hashes_match(*digest, *entry.sha256)) return true;
  file_done(index, entry.path, true);
  if (paced_ && total_ < kSmallInstall) pause_for(reporter_, 35ms);
  return false;
}

Result<std::string> Scan::digest_of(const FileCheck& entry, int fd, size_t index, const std::atomic<bool>& cancel) {
  uint64_t seen = 0;
  return sha256_open_file(fd, [&](uint64_t count) {
    add_hashed(index, count - std::exchange(seen, count), entry.path);
    return !cancel.load() && !steps_.abandoned(index);
  });
}

void Scan::add_hashed(size_t index, uint64_t bytes, const std::string& current) {
  std::lock_guard lock(mutex_);
  hashed_ += bytes;
  if (steps_.abandoned(index)) return;
  if (throttle_.allow() || hashed_ >= total_) report(std::min(hashed_, total_), files_done_, current);
}

// A hashed file always gets its event; a skipped one only counts.
void Scan::file_done(size_t index, const std::string& current, bool hashed) {
  std::lock_guard lock(mutex_);
  ++files_done_;
  if (hashed && !steps_.abandoned(index)) report(std::min(hashed_, total_), files_done_, current);
}

}  // namespace

Result<bool> scan_install(const std::vector<FileCheck>& checks, const fs::path& folder, const JobReporter& reporter,
                          const std::atomic<bool>& cancel, DigestCache* known, bool paced) {
  const uint64_t files_total = checks.empty() ? 1 : checks.size();
  const auto sizes = sizes_to_hash(checks, folder);
  const uint64_t total = std::max<uint64_t>(1, std::accumulate(sizes.begin(), sizes.end(), uint64_t{0}));
  // The pauses of a small install pace the progress bar; two threads would halve them.
  const size_t workers = paced && total < kSmallInstall ? 1 : file_workers();
  OrderedSteps steps(checks.size(), workers > 1 ? largest_first(sizes) : std::vector<size_t>{});
  Scan scan(reporter, total, files_total, steps, known, paced);
  const InstallFolder install(folder);
  scan.report_start(checks.empty() ? std::string(kServedGameExe) : checks.front().path);
  auto problem = steps.run(workers, [&](size_t, size_t index) { return scan.check(checks[index], install, index, cancel); });
  if (!problem || *problem) return problem;
  scan.report_complete();
  if (paced) pause_for(reporter, 220ms);
  return false;
}

}  // namespace kivo
