#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

inline constexpr std::string_view kAppIdentifier = "com.kivo.client";

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();

// The user's well-known folders, in their Linux forms (XDG and the Wine prefix). Every answer is computed
// from the environment at call time; nothing is cached. Safe to call from any thread.
class Folders {
 public:
  explicit Folders(EnvLookup env = process_environment()) : env_(std::move(env)) {}

  // The XDG variables count only when they hold an absolute path; an empty or relative one is unset.
  // $XDG_CONFIG_HOME, else ~/.config (the roaming application data folder).
  std::optional<std::filesystem::path> roaming_data() const;
  // $XDG_DATA_HOME, else ~/.local/share (the local application data folder).
  std::optional<std::filesystem::path> local_data() const;
  // The launcher's own folders inside those two.
  std::optional<std::filesystem::path> app_roaming() const;
  std::optional<std::filesystem::path> app_local() const;
  // $LOCALAPPDATA exactly as written, or nothing when unset.
  std::optional<std::filesystem::path> localappdata_variable() const;
  // $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
  std::optional<std::filesystem::path> xdg_cache_home() const;
  // XDG user dirs from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop, ~/Downloads, ~/Documents.
  std::optional<std::filesystem::path> desktop() const;
  std::optional<std::filesystem::path> downloads() const;
  std::optional<std::filesystem::path> documents() const;
  // The Wine prefix ($WINEPREFIX, else ~/.wine) and its drives c:, d:, e: that exist, in that order.
  std::optional<std::filesystem::path> wine_prefix() const;
  std::vector<std::filesystem::path> drive_roots() const;
  // The prefix's drive_c/windows/system32 (stands for SystemRoot\System32).
  std::optional<std::filesystem::path> system_folder() const;
  // The same for another prefix (a game's own).
  static std::vector<std::filesystem::path> drive_roots_of(const std::filesystem::path& prefix);
  static std::filesystem::path system_folder_of(const std::filesystem::path& prefix);

  std::optional<std::string> env(std::string_view name) const { return env_(name); }

 private:
  std::optional<std::filesystem::path> home() const;
  std::optional<std::filesystem::path> user_dir(std::string_view key, std::string_view fallback) const;

  EnvLookup env_;
};

}  // namespace kivo
