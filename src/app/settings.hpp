#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "platform/disk_space.hpp"
#include "platform/folders.hpp"

namespace kivo {

enum class LaunchBehavior { KeepOpen, MinimizeOnLaunch, ExitOnLaunch };

struct LauncherSettings {
  std::optional<std::string> install_dir;  // custom games root; nothing: the default root
  LaunchBehavior launch_behavior = LaunchBehavior::KeepOpen;
};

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
