#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "platform/game_starter.hpp"
#include "platform/network_monitor.hpp"
#include "platform/sleep_watch.hpp"

namespace kivo {

// What a front end hands to start-up. Unset facilities get their Linux implementations.
struct CoreOptions {
  EnvLookup env = process_environment();
  Tuning tuning;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WindowControl> window;
  std::shared_ptr<DiskSpaceQuery> disk;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<DataProtector> protector;
  std::shared_ptr<NetworkMonitor> network_monitor;  // unset: GIO's
  std::shared_ptr<GameStarter> game_starter;        // unset: PosixGameStarter
  std::shared_ptr<SleepWatch> sleep_watch;          // unset: logind's, on `sleep_inhibitor_bus` when named
  std::optional<Deployment> deploy;  // tests pin it; otherwise compiled in plus KIVO_DEPLOY_CONFIG
  bool publish_idle_presence = true; // the desktop launcher does; kivoctl leaves Discord alone
  // The desktop launcher keeps the session from suspending while a job runs (logind's inhibitor lock);
  // tests name a private bus in place of the system bus (for the sleep watch too).
  bool inhibit_sleep_during_jobs = false;
  std::optional<std::string> sleep_inhibitor_bus;
};

// Creates the managed objects in their fixed order and runs the setup step (settings, HTTP clients,
// idle presence). Touches no network. Fails only when an HTTP client or the deployment cannot be built.
Result<std::unique_ptr<AppContext>> start_core(CoreOptions options);

// "KIVO_DISCORD_APP_ID" trimmed, or the compiled-in id when it is unset or blank.
std::string discord_app_id_from(const EnvLookup& env, const Deployment& deploy);

}  // namespace kivo
