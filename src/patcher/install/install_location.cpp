// Tests that say whether a folder holds the game, and how complete it is.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "common/text.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUsualExe = "Brakka.exe";
constexpr std::string_view kClientExe = "client/x64/brk64.exe";
constexpr std::string_view kHookDll = "client/x64/version.dll";
constexpr std::string_view kSealedHook = "core/client/battle_hook.py.sealed";

bool has_file(const fs::path& folder, std::string_view relative) { return is_nonempty_file(folder / relative); }

// Either name satisfies the check, so a folder with Brakka.exe passes even when the caller expects
// a differently named executable.
bool has_executable(const fs::path& folder, std::string_view exe_name) {
  return has_file(folder, exe_name) || has_file(folder, kUsualExe);
}

// The core files that are absent or empty, in their fixed order.
std::vector<std::string> missing_core_files(const fs::path& folder, std::string_view exe_name) {
  std::vector<std::string> missing;
  // Only the caller's name is listed, although Brakka.exe would have done as well. For "Game.exe"
  // and a folder holding just the client executable and version.dll, the list is "Game.exe", then
  // the sealed hook.
  if (!has_executable(folder, exe_name)) missing.emplace_back(exe_name);
  for (auto file : {kClientExe, kHookDll, kSealedHook})
    if (!has_file(folder, file)) missing.emplace_back(file);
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

// One sign is enough here, whereas is_complete_install needs every core file, so a damaged copy is
// still recognised. The x64/brk64.exe entry also matches the client folder itself.
bool is_game_folder(const fs::path& folder, std::string_view exe_name) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return false;
  if (has_file(folder, "brk_launcher.py") && fs::is_directory(folder / "client", ec)) return true;
  for (auto file : {exe_name, kUsualExe, kClientExe, std::string_view("x64/brk64.exe"), std::string_view("client/brk.exe")})
    if (has_file(folder, file)) return true;
  return false;
}

bool is_complete_install(const fs::path& folder, std::string_view exe_name) {
  std::error_code ec;
  return fs::exists(folder, ec) && missing_core_files(folder, exe_name).empty();
}

Status check_core_files(const fs::path& folder, std::string_view exe_name) {
  if (is_complete_install(folder, exe_name)) return {};
  return fail(LauncherError::integrity(fmt::format(
      "Game folder '{}' is missing core file(s): {}. Close any running game, check antivirus quarantine, or "
      "select your full Brakka folder in Settings -> Change Install Location.",
      lossy_utf8(folder.string()), fmt::join(missing_core_files(folder, exe_name), ", "))));
}

fs::path find_game_root(const fs::path& folder, std::string_view exe_name) {
  if (is_game_folder(folder, exe_name)) return folder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return folder;
  std::vector<fs::path> directories;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_plain_directory(*it)) directories.push_back(it->path());
  }
  // Goes down one level at most, for a package that wraps the game in a single folder. Loose files
  // beside that folder do not matter, but with two directories `folder` itself is returned.
  if (directories.size() == 1 && is_game_folder(directories[0], exe_name)) return directories[0];
  return folder;
}

}  // namespace kivo
