#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/launcher_error.hpp"
#include "devservice/dev_service.hpp"
#include "service_state.hpp"

namespace kivo::devservice {

// The demo game's releases in a data folder: www/client/ holds every full package and patch,
// www/downloads/client/patch/ the current version's files (the per-file downloads), demo/<version>/ each
// version's tree, demo/releases.json the list. The first version is 1.4.6.
class DemoPublisher {
 public:
  // Reads the releases published before; URLs are built on `download_prefix` ("https://localhost:PORT").
  Status load(const ServiceState& state, const std::string& download_prefix);
  // load(), then, when the demo is wanted and the service has no catalogue yet, publishes the first
  // version (or restores the catalogue of the current one).
  Status prepare(ServiceState& state, const std::string& download_prefix);
  std::optional<DemoRelease> current() const;
  // The next version: its full package, a patch with the files that changed since the current one, its
  // per-file tree and the catalogue. One publish at a time.
  Result<DemoRelease> publish_next(ServiceState& state);

 private:
  struct Stored {
    std::string version, package_sha256, patch_sha256;
    uint64_t package_size = 0, patch_size = 0;
    bool has_patch = false;
  };
  DemoRelease release_of(const Stored& stored) const;
  Result<DemoRelease> publish(ServiceState& state, const std::string& version);
  Status save_releases() const;

  std::filesystem::path data_dir_;
  std::string download_prefix_;
  mutable std::mutex mutex_;
  std::vector<Stored> releases_;
  std::atomic<bool> publishing_{false};
};

}  // namespace kivo::devservice
