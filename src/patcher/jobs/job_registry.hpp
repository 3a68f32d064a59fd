#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// A job's two flags, shared by the registry entry, the command and its blocking tasks.
struct JobFlags {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
};

class JobRegistry;

// Held by a running job; removes the job's entry when it goes away, however the job ends.
class JobGuard {
 public:
  JobGuard(JobRegistry& registry, std::string game_id, JobFlags flags)
      : registry_(&registry), game_id_(std::move(game_id)), flags_(std::move(flags)) {}
  JobGuard(JobGuard&& other) noexcept;
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  ~JobGuard();

  const JobFlags& flags() const { return flags_; }
  const std::atomic<bool>& cancel() const { return *flags_.cancel; }
  const std::atomic<bool>& pause() const { return *flags_.pause; }
  const std::string& game_id() const { return game_id_; }

 private:
  JobRegistry* registry_;
  std::string game_id_;
  JobFlags flags_;
};

// Told, after every registration and end, what the job registered first among those still running is
// doing ("Installing Brakka"), or nothing once no job runs. Calls come from the threads that start and end
// jobs, outside the registry's lock, so they may arrive out of order: `sequence` grows with every change,
// and a call older than one already seen is stale.
using JobActivityListener = std::function<void(uint64_t sequence, std::optional<std::string> first_activity)>;

// Which games have a job (install, update, verification). The lock is held for single map operations only.
class JobRegistry {
 public:
  // Conflict "This game is already being installed." when the game already has a job. `activity` says
  // what the job does, for the activity listener.
  Result<JobGuard> register_job(std::string_view game_id, std::string activity = {});
  // Set once at start-up, before any job is registered.
  void on_activity(JobActivityListener listener) { listener_ = std::move(listener); }
  bool has_job(std::string_view game_id) const;
  bool empty() const;
  // Flags of a running job, or nothing.
  std::optional<JobFlags> find(std::string_view game_id) const;

 private:
  friend class JobGuard;
  void remove(const std::string& game_id);
  // Under the lock: the change's sequence number and the activity of the earliest running job.
  std::pair<uint64_t, std::optional<std::string>> activity_change_locked();
  void tell(std::pair<uint64_t, std::optional<std::string>> change) const;

  struct Job {
    JobFlags flags;
    std::string activity;
    uint64_t registered = 0;  // registration order
  };
  mutable std::mutex mutex_;
  std::map<std::string, Job, std::less<>> jobs_;
  uint64_t changes_ = 0;
  JobActivityListener listener_;
};

}  // namespace kivo
