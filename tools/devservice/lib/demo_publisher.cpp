#include "demo_publisher.hpp"

namespace kivo::devservice {

Status DemoPublisher::prepare(ServiceState&, const std::string&, const std::string&) { return {}; }

Status DemoPublisher::load(const ServiceState&, const std::string&, const std::string&) { return {}; }

std::optional<DemoRelease> DemoPublisher::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<DemoRelease> DemoPublisher::publish_next(ServiceState&) {
  return fail(LauncherError::other("this data folder has no demo game"));
}

}  // namespace kivo::devservice
