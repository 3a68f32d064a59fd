#include <fmt/format.h>

#include "app/network_state.hpp"
#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "common/text.hpp"
#include "patcher/manifest/manifest.hpp"
#include "platform/game_starter.hpp"

namespace kivo {
namespace {

Json optional_number(std::optional<uint64_t> v) { return v ? Json(*v) : Json(nullptr); }

// SettingsView: settings, defaultInstallDir, effectiveInstallDir, freeDiskBytes, totalDiskBytes, then
// which of the tools a launch may run the game through are installed (the dialog offers only those) and
// why the sandbox cannot start here (null when it can).
Result<Json> settings_view(AppContext& app) {
  auto settings = app.settings->get();
  auto default_root = default_install_root(app.folders);
  if (!default_root) return fail(default_root.error());
  auto root = games_root(app.folders, *app.settings);
  if (!root) return fail(root.error());
  auto space = disk_space_for(*app.disk, *root);
  Json view = Json::object();
  view["settings"] = settings_to_json(settings);
  view["defaultInstallDir"] = lossy_utf8(default_root->string());
  view["effectiveInstallDir"] = lossy_utf8(root->string());
  view["freeDiskBytes"] = optional_number(space ? std::optional(space->free_bytes) : std::nullopt);
  view["totalDiskBytes"] = optional_number(space ? std::optional(space->total_bytes) : std::nullopt);
  const auto tools = app.game_starter ? app.game_starter->installed_wrappers() : GameWrappers{};
  view["gameModeInstalled"] = tools.game_mode;
  view["mangoHudInstalled"] = tools.mango_hud;
  const auto sandbox = app.game_starter ? app.game_starter->sandbox_unavailable(true) : std::nullopt;
  view["sandboxProblem"] = sandbox ? Json(*sandbox) : Json(nullptr);
  const auto default_prefix = app.folders.wine_prefix();
  view["defaultWinePrefix"] = default_prefix ? Json(lossy_utf8(default_prefix->string())) : Json(nullptr);
  return view;
}

Result<Json> settings_update(AppContext& app, const CommandArgs& args) {
  const auto& requested = args.record<LauncherSettings>("settings");
  LauncherSettings next = requested;
  next.install_dir.reset();
  // Unlike the first two, an absent limit, switch or list of games keeps the current one; null clears it.
  const Json* raw = args.opt("settings");
  const auto current = app.settings->get();
  if (!raw->contains("downloadLimitMbps")) next.download_limit_mbps = current.download_limit_mbps;
  for (auto key : kSettingsFlagKeys)
    if (!raw->contains(key)) settings_flag(next, key) = settings_flag(current, key);
  if (!raw->contains("noNetworkGames")) next.no_network_games = current.no_network_games;
  for (const auto& id : next.no_network_games)
    if (!is_valid_game_id(id))
      return fail(LauncherError::validation(fmt::format("No network: '{}' is not a game id.", lossy_utf8(id))));
  if (!raw->contains("winePrefixes")) next.wine_prefixes = current.wine_prefixes;
  auto prefixes = validate_wine_prefixes(next.wine_prefixes);
  if (!prefixes) return fail(prefixes.error());
  next.wine_prefixes = std::move(*prefixes);
  auto limit = validate_download_limit(next.download_limit_mbps);
  if (!limit) return fail(limit.error());
  next.download_limit_mbps = *limit;
  if (requested.install_dir) {
    auto folder = std::string(trim(*requested.install_dir));
    if (!folder.empty()) {
      // A NUL ends the path the system sees: the folder made would not be the one stored.
      if (folder[0] != '/' || folder.find('\0') != std::string::npos)
        return fail(LauncherError::validation("Installation directory must be an absolute path."));
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return fail(LauncherError::io(ec));
      next.install_dir = folder;
    }
  }
  if (auto saved = save_settings(app.folders, next); !saved) return fail(saved.error());
  app.settings->set(next);
  if (app.network) app.network->settings_changed();
  return settings_view(app);
}

// Unknown space gives the values of a default DiskSpace here, not null as in settings_view().
Result<Json> get_path_disk_space(AppContext& app, const CommandArgs& args) {
  auto space = disk_space_for(*app.disk, args.str("path")).value_or(DiskSpace{});
  Json out = Json::object();
  out["freeBytes"] = space.free_bytes;
  out["totalBytes"] = space.total_bytes;
  return out;
}

Result<Json> open_registration_page(AppContext& app, const CommandArgs&) {
  if (auto opened = app.opener->open_url(app.deploy.registration_url); !opened)
    return fail(LauncherError::other(fmt::format("failed to open browser: {}", opened.error())));
  return Json(nullptr);
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
  d.add({"settings_get", RunMode::Sync, {Managed::State, Managed::App}, {},
         [](AppContext& app, const CommandArgs&) { return settings_view(app); }});
  // The decoder runs settings_from_json() during dispatch, so a record it cannot read is refused
  // before settings_update() starts or anything is saved.
  d.add({"settings_update", RunMode::Sync, {Managed::State, Managed::App},
         {{"settings", ArgType::Object, true, record_decoder(settings_from_json)}}, settings_update});
  d.add({"get_path_disk_space", RunMode::Sync, {}, {{"path", ArgType::String, true}}, get_path_disk_space});
  // Async: the opener waits a moment for the browser launcher's verdict, which must not hold up the window.
  d.add({"open_registration_page", RunMode::Async, {Managed::App}, {}, open_registration_page});
}

}  // namespace kivo
