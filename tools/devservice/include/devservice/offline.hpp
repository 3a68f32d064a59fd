#pragma once
// Changes to a data folder made from the command line, with or without the service running on it (a
// running service reads changed accounts and catalogue files before its next answer).
#include "devservice/dev_service.hpp"

namespace kivo::devservice {

// Creates or changes an account; returns its profile as the service sends it.
Result<Json> set_account_offline(const Options& options, const AccountSpec& spec);

// Publishes the demo game's next version into a data folder the service has run on.
Result<DemoRelease> publish_offline(const Options& options);

// Signs and publishes a launcher release into a data folder the service has run on.
Result<LauncherRelease> publish_launcher_offline(const Options& options, const LauncherReleaseSpec& spec);

}  // namespace kivo::devservice
