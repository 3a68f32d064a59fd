/*
 * Builds the application context that the rest of the launcher works with, taking each facility
 * from the options or creating a default for it. Order matters, because later objects receive
 * earlier ones: the folders come before what stores files in them, the events and play-time log
 * before the supervisor, and the settings before the network state. A deployment or HTTP client
 * that cannot be built ends start-up with its error, and the partly filled context is destroyed.
 * Work that outlasts the call, such as following games still running, is started last.
 */
#include "startup/core_startup.hpp"

#include "app/network_state.hpp"
#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "patcher/patcher_state.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "discord_rpc/discord_rpc_manager.hpp"
#include "net/http_client.hpp"
#include "net/proxy_choice.hpp"
#include "platform/game_starter.hpp"
#include "process/process_supervisor.hpp"
#include "platform/linux/aes_gcm_protector.hpp"
#include "platform/linux/gio_network_monitor.hpp"
#include "platform/linux/gio_proxy_lookup.hpp"
#include "platform/linux/keyring_session_key.hpp"
#include "platform/linux/logind_inhibitor.hpp"
#include "platform/linux/logind_sleep_watch.hpp"
#include "process/play_time.hpp"

namespace kivo {

std::string discord_app_id_from(const EnvLookup& env, const Deployment& deploy) {
  if (auto value = env("KIVO_DISCORD_APP_ID")) {
    auto trimmed = trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return deploy.discord_app_id;
}

Result<std::unique_ptr<AppContext>> start_core(CoreOptions options) {
  auto ctx = std::make_unique<AppContext>();
  // A pinned deployment is copied as given and the environment is not consulted for one, so
  // loading cannot fail on this path.
  if (options.deploy) {
    ctx->deploy = *options.deploy;
  } else {
    auto deploy = Deployment::load(options.env);
    if (!deploy) return fail(deploy.error());
    ctx->deploy = std::move(*deploy);
  }
  ctx->tuning = options.tuning;
  ctx->folders = Folders(options.env);
  ctx->events = options.events ? options.events : std::make_shared<NullEventSink>();
  ctx->window = options.window ? options.window : std::make_shared<NoWindow>();
  ctx->disk = options.disk ? options.disk : std::make_shared<StatvfsDiskSpace>();
  ctx->opener = options.opener ? options.opener : std::make_shared<XdgOpener>();
  ctx->registry = options.registry ? options.registry : std::make_shared<JsonFileRegistry>(ctx->folders);
  ctx->protector = options.protector ? options.protector
                                     : std::make_shared<AesGcmDataProtector>(
                                           std::make_shared<KeyringSessionKey>(ctx->folders, options.tuning));

  // Managed objects, in their fixed order: supervisor, presence manager, accounts, patcher.
  ctx->game_starter = options.game_starter ? options.game_starter : std::make_shared<PosixGameStarter>(options.env);
  // The context and the supervisor share this one log, so play time read through the context comes
  // from the same object that the game watches write to.
  ctx->play_time = std::make_shared<PlayTimeLog>(ctx->folders.app_local());
  ctx->supervisor = std::make_shared<ProcessSupervisor>(ctx->events, ctx->play_time, ctx->folders.app_local());
  ctx->rpc = std::make_shared<DiscordRpcManager>(
      discord_app_id_from(options.env, ctx->deploy), unix_now(),
      DiscordIpcEndpoint{ctx->folders, ctx->tuning.scaled(std::chrono::milliseconds(2000))});
  ctx->auth = std::make_shared<AuthState>();
  ctx->patcher = std::make_shared<PatcherState>();
  if (options.inhibit_sleep_during_jobs) {
    // No member of the context holds the keeper; the callback's captured pointer keeps it alive
    // for as long as the callback is stored.
    auto keeper = std::make_shared<SleepKeeper>(make_logind_inhibitor(options.sleep_inhibitor_bus));
    ctx->patcher->jobs().on_activity([keeper](uint64_t sequence, std::optional<std::string> activity) {
      keeper->want(sequence, std::move(activity));
    });
  }

  // Setup step.
  ctx->settings = std::make_shared<SettingsState>(load_settings(ctx->folders));
  ctx->network = std::make_shared<NetworkState>(
      options.network_monitor ? options.network_monitor : std::shared_ptr<NetworkMonitor>(make_gio_network_monitor()),
      ctx->events, ctx->settings,
      options.sleep_watch ? options.sleep_watch
                          : std::shared_ptr<SleepWatch>(make_logind_sleep_watch(options.sleep_inhibitor_bus)));
  auto shared_config = shared_client_config();
  auto download_config = download_client_config();
  // Both clients get the same extra CA file and proxy lookup. These must be set before the clients
  // are created from the configurations below.
  shared_config.extra_ca_file = download_config.extra_ca_file = ctx->deploy.ca_file;
  shared_config.proxy_for = download_config.proxy_for = proxy_lookup_for_requests(options.env, make_gio_proxy_lookup());
  auto http = HttpClient::create(shared_config);
  if (!http) return fail(http.error());
  ctx->http = std::move(*http);
  auto download = HttpClient::create(download_config);
  if (!download) return fail(download.error());
  ctx->download_client = std::move(*download);
  // Presence is published only after both clients exist, so a start-up that fails on them shows
  // none.
  if (options.publish_idle_presence) ctx->rpc->publish_in_background(IdleActivity{});
  // This may start detached threads that wait for games to end. They hold the play-time log
  // themselves and do not depend on the context staying alive.
  ctx->supervisor->follow_open_runs();
  return ctx;
}

}  // namespace kivo
