#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "commands/launcher_error.hpp"
#include "devservice/dev_service.hpp"
#include "service_state.hpp"

namespace kivo::devservice {

// The demo game's releases in this data folder.
class DemoPublisher {
 public:
  // Generates the first release when the service has no catalogue yet (and the demo is wanted), else
  // reads the releases published before.
  Status prepare(ServiceState& state, const std::string& origin, const std::string& download_host);
  // Reads the releases published before (none is not an error).
  Status load(const ServiceState& state, const std::string& origin, const std::string& download_prefix);
  std::optional<DemoRelease> current() const;
  Result<DemoRelease> publish_next(ServiceState& state);

 private:
  mutable std::mutex mutex_;
  std::optional<DemoRelease> current_;
};

}  // namespace kivo::devservice
