/*
 * Keeps at most one running job per game and reports the earliest one's activity. register_job
 * adds the entry and returns a guard, whose destructor removes it; both steps compute the change
 * under the lock and tell the listener after releasing it. Guards hold a plain pointer, so the
 * registry must outlive them.
 */
#include "patcher/jobs/job_registry.hpp"

namespace kivo {

// The source loses its registry pointer, so its destructor removes nothing and the entry ends with
// the new guard.
JobGuard::JobGuard(JobGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), game_id_(std::move(other.game_id_)), flags_(std::move(other.flags_)) {}

JobGuard::~JobGuard() {
  if (registry_) registry_->remove(game_id_);
}

Result<JobGuard> JobRegistry::register_job(std::string_view game_id, std::string activity) {
  JobFlags flags;
  std::pair<uint64_t, std::optional<std::string>> change;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.contains(game_id)) return fail(LauncherError::conflict("This game is already being installed."));
    // changes_ + 1 is the number activity_change_locked assigns next: with changes_ at 4, both are
    // 5.
    jobs_.emplace(std::string(game_id), Job{flags, std::move(activity), changes_ + 1});
    change = activity_change_locked();
  }
  tell(std::move(change));
  return JobGuard(*this, std::string(game_id), flags);
}

bool JobRegistry::has_job(std::string_view game_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.contains(game_id);
}

bool JobRegistry::empty() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty();
}

std::optional<JobFlags> JobRegistry::find(std::string_view game_id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(game_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.flags;
}

void JobRegistry::remove(const std::string& game_id) {
  std::pair<uint64_t, std::optional<std::string>> change;
  {
    std::lock_guard lock(mutex_);
    jobs_.erase(game_id);
    change = activity_change_locked();
  }
  tell(std::move(change));
}

std::pair<uint64_t, std::optional<std::string>> JobRegistry::activity_change_locked() {
  const Job* first = nullptr;
  // The map is ordered by game id, so the earliest job is found by its registration number.
  for (const auto& [id, job] : jobs_)
    if (!first || job.registered < first->registered) first = &job;
  return {++changes_, first ? std::optional(first->activity) : std::nullopt};
}

void JobRegistry::tell(std::pair<uint64_t, std::optional<std::string>> change) const {
  if (listener_) listener_(change.first, std::move(change.second));
}

}  // namespace kivo
