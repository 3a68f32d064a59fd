#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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

// Which games have a job (install, update, verification). The lock is held for single map operations only.
class JobRegistry {
 public:
  // Conflict "This game is already being installed." when the game already has a job.
  Result<JobGuard> register_job(std::string_view game_id);
  bool has_job(std::string_view game_id) const;
  bool empty() const;
  // Flags of a running job, or nothing.
  std::optional<JobFlags> find(std::string_view game_id) const;

 private:
  friend class JobGuard;
  void remove(const std::string& game_id);

  mutable std::mutex mutex_;
  std::map<std::string, JobFlags, std::less<>> jobs_;
};

}  // namespace kivo
