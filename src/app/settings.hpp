#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "platform/disk_space.hpp"
#include "platform/folders.hpp"

namespace kivo {

enum class LaunchBehavior { KeepOpen, MinimizeOnLaunch, ExitOnLaunch };

struct LauncherSettings {
  std::optional<std::string> install_dir;  // custom games root; nothing: the default root
  LaunchBehavior launch_behavior = LaunchBehavior::KeepOpen;
  std::optional<double> download_limit_mbps;  // megabits per second for all of a download; nothing: no limit
  bool use_game_mode = false;          // start games through GameMode when it is installed
  bool show_mango_hud = false;         // start games with the MangoHud overlay when it is installed
  bool allow_metered_updates = false;  // the automatic update does not wait for an unmetered connection
  bool sandbox_game = false;           // start games in the sandbox (see GameSandbox)
  std::vector<std::string> no_network_games;  // games started in the sandbox with no network, by id
  // Wine prefixes of their own, by game id (absolute paths); a game without one uses the default prefix.
  std::map<std::string, std::string> wine_prefixes;
};

// Whether a game starts in the sandbox, and whether it has the network there.
struct SandboxChoice {
  bool sandboxed = false;
  bool network = true;
};
// A game without network can only be had in the sandbox, so either switch puts the game there.
SandboxChoice sandbox_choice(const LauncherSettings& settings, std::string_view game_id);

// The keys of the settings that are on or off, in the order the file writes them.
inline constexpr std::string_view kSettingsFlagKeys[] = {"useGameMode", "showMangoHud", "allowMeteredUpdates", "sandboxGame"};
bool& settings_flag(LauncherSettings& settings, std::string_view key);
inline bool settings_flag(const LauncherSettings& settings, std::string_view key) {
  return settings_flag(const_cast<LauncherSettings&>(settings), key);
}

// The limit to keep: nothing for nothing or 0 (no limit), the number itself from 1 to 10000; anything else
// is Validation "Download limit must be 0 (no limit) or a number from 1 to 10000 Mbps.".
Result<std::optional<double>> validate_download_limit(std::optional<double> megabits);

// The prefixes to keep: each trimmed, a blank one dropped (the game goes back to the default prefix);
// Validation "Wine prefix must be an absolute path." for any other that is not absolute.
Result<std::map<std::string, std::string>> validate_wine_prefixes(const std::map<std::string, std::string>& prefixes);

// The game's own Wine prefix when the settings give it one; nothing otherwise.
std::optional<std::filesystem::path> own_wine_prefix(const LauncherSettings& settings, std::string_view game_id);

// The Wine prefix a game runs in: its own when the settings give one, else the default ($WINEPREFIX,
// else ~/.wine); nothing when neither can be named.
std::optional<std::filesystem::path> wine_prefix_for(const Folders& folders, const LauncherSettings& settings,
                                                     std::string_view game_id);

// Reads a settings record: absent keys take their defaults, unknown keys are ignored, anything else
// wrong makes the whole record invalid.
Result<LauncherSettings> settings_from_json(const Json& value);
Json settings_to_json(const LauncherSettings& settings);

// The current settings behind one lock; readers copy.
class SettingsState {
 public:
  explicit SettingsState(LauncherSettings initial) : settings_(std::move(initial)) {}
  LauncherSettings get() const;
  void set(LauncherSettings settings);

 private:
  mutable std::mutex mutex_;
  LauncherSettings settings_;
};

// "settings.json" in the roaming data folder, which is created when missing.
Result<std::filesystem::path> settings_file_path(const Folders& folders);
// The settings on disk, or the defaults when anything on the way fails. Writes nothing.
LauncherSettings load_settings(const Folders& folders);
// Writes the record through "settings.tmp" and a rename.
Status save_settings(const Folders& folders, const LauncherSettings& settings);

// The folder "games" in the launcher's local data folder (not created here).
Result<std::filesystem::path> default_install_root(const Folders& folders);
// The custom folder, or the default root; created with its parents.
Result<std::filesystem::path> games_root(const Folders& folders, const SettingsState& settings);

// Free and total bytes of the volume holding `path` or its nearest existing ancestor.
std::optional<DiskSpace> disk_space_for(const DiskSpaceQuery& query, const std::filesystem::path& path);

}  // namespace kivo
