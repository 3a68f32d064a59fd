// Tests that say whether a folder holds the game, and how complete it is.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool has_file(const fs::path& folder, std::string_view relative) { return is_nonempty_file(folder / relative); }

bool has_executable(const fs::path& folder, const GameLayout& layout) {
  return std::any_of(layout.exes.begin(), layout.exes.end(), [&](const auto& exe) { return has_file(folder, exe); });
}

// The core files that are absent or empty, in their fixed order.
std::vector<std::string> missing_core_files(const fs::path& folder, const GameLayout& layout) {
  std::vector<std::string> missing;
  if (!has_executable(folder, layout)) missing.push_back(layout.exe);
  for (const auto& file : layout.core_files)
    if (!has_file(folder, file)) missing.push_back(file);
  return missing;
}

bool is_plain_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  // The entry itself is examined, not what it points to, so a symbolic link to a directory does
  // not count. A failed query yields another type and therefore false.
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

}  // namespace

bool is_nonempty_file(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  // A symbolic link is not followed and counts as no file, even when its target is a regular one.
  if (ec || status.type() != fs::file_type::regular) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

bool is_game_folder(const fs::path& folder, const GameLayout& layout) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return false;
  if (layout.launcher && layout.client && has_file(folder, *layout.launcher) && fs::is_directory(folder / *layout.client, ec))
    return true;
  return std::any_of(layout.loose_files.begin(), layout.loose_files.end(),
                     [&](const auto& file) { return has_file(folder, file); });
}

bool is_complete_install(const fs::path& folder, const GameLayout& layout) {
  std::error_code ec;
  return !layout.exes.empty() && fs::exists(folder, ec) && missing_core_files(folder, layout).empty();
}

Status check_core_files(const fs::path& folder, const GameLayout& layout) {
  if (is_complete_install(folder, layout)) return {};
  return fail(LauncherError::integrity(fmt::format(
      "Game folder '{}' is missing core file(s): {}. Close any running game, check antivirus quarantine, or "
      "select your full {} folder in Settings -> Change Install Location.",
      lossy_utf8(folder.string()), fmt::join(missing_core_files(folder, layout), ", "), layout.name)));
}

fs::path find_game_root(const fs::path& folder, const GameLayout& layout) {
  if (is_game_folder(folder, layout)) return folder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return folder;
  std::vector<fs::path> directories;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_plain_directory(*it)) directories.push_back(it->path());
  }
  if (directories.size() == 1 && is_game_folder(directories[0], layout)) return directories[0];
  return folder;
}

}  // namespace kivo
