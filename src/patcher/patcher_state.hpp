#pragma once
#include <memory>
#include <mutex>

#include "patcher/jobs/job_registry.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

// The patcher's managed state: the current catalogue (shared, immutable, replaced whole) and the jobs.
class PatcherState {
 public:
  std::shared_ptr<const Manifest> current_catalogue() const;
  std::shared_ptr<const Manifest> store_current_catalogue(Manifest manifest);
  JobRegistry& jobs() { return jobs_; }
  const JobRegistry& jobs() const { return jobs_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Manifest> catalogue_;
  JobRegistry jobs_;
};

}  // namespace kivo
