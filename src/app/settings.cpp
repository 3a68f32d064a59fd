/*
 * Moves the launcher's settings between a JSON file and a struct, and derives folders and launch
 * choices from them. Loading finds the file, parses it, converts it with settings_from_json and
 * then runs the two validators. The conversion checks types and the launch behaviour's name but
 * not the limit's range or the form of the prefixes, and save_settings writes what it is given
 * without validating it. SettingsState holds the record in memory and touches no file, so setting
 * and saving are separate steps for the caller.
 */
#include "app/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;

namespace {

std::optional<LaunchBehavior> behavior_from(std::string_view text) {
  if (text == "keep_open") return LaunchBehavior::KeepOpen;
  if (text == "minimize_on_launch") return LaunchBehavior::MinimizeOnLaunch;
  if (text == "exit_on_launch") return LaunchBehavior::ExitOnLaunch;
  return std::nullopt;
}

const char* behavior_text(LaunchBehavior behavior) {
  switch (behavior) {
    case LaunchBehavior::KeepOpen: return "keep_open";
    case LaunchBehavior::MinimizeOnLaunch: return "minimize_on_launch";
    case LaunchBehavior::ExitOnLaunch: return "exit_on_launch";
  }
  // Each named value has returned by now; this line covers a number cast to the enum.
  return "keep_open";
}

}  // namespace

// The last return takes whatever key the tests above did not match, so a key added to
// kSettingsFlagKeys needs its own test here, or it would read and write allow_metered_updates.
bool& settings_flag(LauncherSettings& settings, std::string_view key) {
  if (key == "useGameMode") return settings.use_game_mode;
  if (key == "showMangoHud") return settings.show_mango_hud;
  if (key == "sandboxGame") return settings.sandbox_game;
  return settings.allow_metered_updates;
}

SandboxChoice sandbox_choice(const LauncherSettings& settings, std::string_view game_id) {
  const auto& offline = settings.no_network_games;
  // True when the id is not in the list. With sandbox_game off, a listed game gives {true, false}
  // and an unlisted one {false, true}.
  const bool network = std::find(offline.begin(), offline.end(), game_id) == offline.end();
  return {settings.sandbox_game || !network, network};
}

Result<LauncherSettings> settings_from_json(const Json& value) {
  if (!value.is_object()) return fail(LauncherError::json("settings must be a JSON object"));
  LauncherSettings out;
  if (auto it = value.find("installDir"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return fail(LauncherError::json("installDir must be a string or null"));
    out.install_dir = it->get<std::string>();
  }
  // Null is not skipped here as it is for the other keys: it is no string, so it ends in the error
  // below.
  if (auto it = value.find("launchBehavior"); it != value.end()) {
    auto behavior = it->is_string() ? behavior_from(it->get<std::string>()) : std::nullopt;
    if (!behavior)
      return fail(LauncherError::json("launchBehavior must be one of keep_open, minimize_on_launch, exit_on_launch"));
    out.launch_behavior = *behavior;
  }
  if (auto it = value.find("downloadLimitMbps"); it != value.end() && !it->is_null()) {
    if (!it->is_number()) return fail(LauncherError::json("downloadLimitMbps must be a number or null"));
    out.download_limit_mbps = it->get<double>();
  }
  for (auto key : kSettingsFlagKeys) {
    if (auto it = value.find(key); it != value.end() && !it->is_null()) {
      if (!it->is_boolean()) return fail(LauncherError::json(fmt::format("{} must be true, false or null", key)));
      settings_flag(out, key) = it->get<bool>();
    }
  }
  if (auto it = value.find("noNetworkGames"); it != value.end() && !it->is_null()) {
    const auto wrong = [] { return fail(LauncherError::json("noNetworkGames must be a list of game ids or null")); };
    if (!it->is_array()) return wrong();
    for (const auto& id : *it) {
      if (!id.is_string()) return wrong();
      auto text = id.get<std::string>();
      // A repeated id is kept once, at its first place: a, b, a becomes a, b.
      if (std::find(out.no_network_games.begin(), out.no_network_games.end(), text) == out.no_network_games.end())
        out.no_network_games.push_back(std::move(text));
    }
  }
  if (auto it = value.find("winePrefixes"); it != value.end() && !it->is_null()) {
    const auto wrong = [] { return fail(LauncherError::json("winePrefixes must map game ids to folders, or be null")); };
    if (!it->is_object()) return wrong();
    for (const auto& [game_id, prefix] : it->items()) {
      if (!prefix.is_string()) return wrong();
      out.wine_prefixes[game_id] = prefix.get<std::string>();
    }
  }
  return out;
}

Result<std::map<std::string, std::string>> validate_wine_prefixes(const std::map<std::string, std::string>& prefixes) {
  std::map<std::string, std::string> kept;
  for (const auto& [game_id, prefix] : prefixes) {
    auto folder = std::string(trim(prefix));
    if (folder.empty()) continue;
    // The first character can be read because blank folders were skipped above. Nothing expands
    // "~", so "~/wine" is refused like any relative path. A NUL is refused because a C string
    // would end there and name another folder.
    if (folder[0] != '/' || folder.find('\0') != std::string::npos)
      return fail(LauncherError::validation("Wine prefix must be an absolute path."));
    kept[game_id] = std::move(folder);
  }
  return kept;
}

std::optional<fs::path> own_wine_prefix(const LauncherSettings& settings, std::string_view game_id) {
  // The map compares plain std::string keys, so the view has to be copied for the lookup.
  if (auto own = settings.wine_prefixes.find(std::string(game_id)); own != settings.wine_prefixes.end())
    return fs::path(own->second);
  return std::nullopt;
}

std::optional<fs::path> wine_prefix_for(const Folders& folders, const LauncherSettings& settings,
                                        std::string_view game_id) {
  if (auto own = own_wine_prefix(settings, game_id)) return own;
  return folders.wine_prefix();
}

Result<std::optional<double>> validate_download_limit(std::optional<double> megabits) {
  // 0 becomes nothing, so that later code meets a single form of "no limit".
  if (!megabits || *megabits == 0) return std::nullopt;
  // Both ends are allowed: 1 and 10000 pass, while 0.5, 10001, negative numbers, NaN and infinity
  // fall through to the error.
  if (std::isfinite(*megabits) && *megabits >= 1 && *megabits <= 10000) return megabits;
  return fail(LauncherError::validation("Download limit must be 0 (no limit) or a number from 1 to 10000 Mbps."));
}

Json settings_to_json(const LauncherSettings& settings) {
  Json out = Json::object();
  out["installDir"] = settings.install_dir ? Json(*settings.install_dir) : Json(nullptr);
  out["launchBehavior"] = behavior_text(settings.launch_behavior);
  out["downloadLimitMbps"] = settings.download_limit_mbps ? Json(*settings.download_limit_mbps) : Json(nullptr);
  for (auto key : kSettingsFlagKeys) out[key] = settings_flag(settings, key);
  out["noNetworkGames"] = settings.no_network_games;
  // Starts as an object so that a record without prefixes is written as {} and not as null.
  Json prefixes = Json::object();
  for (const auto& [game_id, prefix] : settings.wine_prefixes) prefixes[game_id] = prefix;
  out["winePrefixes"] = std::move(prefixes);
  return out;
}

LauncherSettings SettingsState::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Replaces the whole record. The lock does not span a caller's get and set, so a change built on
// an older copy also puts back that copy's other values.
void SettingsState::set(LauncherSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

Result<fs::path> settings_file_path(const Folders& folders) {
  auto dir = folders.app_roaming();
  if (!dir) return fail(LauncherError::shell("could not resolve the roaming application data folder (HOME is not set)"));
  std::error_code ec;
  // A folder that already exists is no error here, so this can run on each load and save.
  fs::create_directories(*dir, ec);
  if (ec) return fail(LauncherError::io(ec));
  return *dir / "settings.json";
}

LauncherSettings load_settings(const Folders& folders) {
  auto path = settings_file_path(folders);
  if (!path) return {};
  auto text = read_small_file(*path);
  if (!text) return {};
  auto doc = parse_json(*text);  // trailing text after the object fails the parse
  if (doc.is_discarded()) return {};
  auto settings = settings_from_json(doc);
  if (!settings) return {};
  // A limit edited out of range by hand costs only the limit.
  settings->download_limit_mbps = validate_download_limit(settings->download_limit_mbps).value_or(std::nullopt);
  // One prefix that fails drops the whole map, since the validator returns no partial result; the
  // other settings stay.
  settings->wine_prefixes = validate_wine_prefixes(settings->wine_prefixes).value_or(std::map<std::string, std::string>{});
  return *settings;
}

Status save_settings(const Folders& folders, const LauncherSettings& settings) {
  auto path = settings_file_path(folders);
  if (!path) return fail(path.error());
  auto temp = *path;
  // The temporary file differs only in its extension and so lies in the same folder, which keeps
  // the rename within one file system.
  temp.replace_extension("tmp");
  return replace_file_atomically(*path, temp, json_text(settings_to_json(settings), 2));
}

Result<fs::path> default_install_root(const Folders& folders) {
  auto dir = folders.app_local();
  if (!dir) return fail(LauncherError::shell("could not resolve the local application data folder (HOME is not set)"));
  return *dir / "games";
}

Result<fs::path> games_root(const Folders& folders, const SettingsState& settings) {
  fs::path root;
  // `custom` is a copy, so it outlives the temporary record that get() returns.
  if (auto custom = settings.get().install_dir) {
    root = *custom;
  } else {
    auto def = default_install_root(folders);
    if (!def) return fail(def.error());
    root = *def;
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(LauncherError::io(ec));
  return root;
}

std::optional<DiskSpace> disk_space_for(const DiskSpaceQuery& query, const fs::path& path) {
  fs::path current = path;
  std::error_code ec;
  // Climbs until something exists: for /data/games/new with only /data present, /data is asked.
  // This gives an answer for an install folder that has not been created yet.
  while (!fs::exists(fs::status(current, ec))) {
    auto parent = current.parent_path();
    // Ends the climb at the root, whose parent is itself, and at a relative path of one part such
    // as "games", whose parent is empty; without this the loop could run forever.
    if (parent.empty() || parent == current) break;
    current = parent;
  }
  return query.query(current);
}

}  // namespace kivo
