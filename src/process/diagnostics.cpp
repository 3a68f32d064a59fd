/*
 * Gathers a game's graphics checks into one JSON object: files in the game folder and the prefix's
 * system folder, the renderer recorded in the game's configuration, the cache totals and the log
 * text. The checks that need the system folder go through one lookup, which finds nothing when
 * there is no prefix.
 */
#include "process/diagnostics.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/text.hpp"
#include "platform/wine_libraries.hpp"
#include "process/cache_scan.hpp"
#include "process/crash_logs.hpp"
#include "process/launcher_config.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Wine keeps system32 names in lower case where Windows shows "D3DX9_43.dll", and Windows looks names up
// without regard to case, so the system folder is searched the same way.
std::optional<fs::path> system_file(const std::optional<fs::path>& system_folder, std::string_view name) {
  if (!system_folder) return std::nullopt;
  // The exact name is tried first, which spares listing the folder when the case already agrees.
  if (is_file(*system_folder / name)) return *system_folder / name;
  std::error_code ec;
  for (fs::directory_iterator it(*system_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (iequals_ascii(it->path().filename().string(), name) && is_file(it->path())) return it->path();
  }
  return std::nullopt;
}

bool vulkan_supported(const Folders& folders, const std::optional<fs::path>& system_folder) {
  auto library = system_file(system_folder, "vulkan-1.dll");
  if (!library) return false;
  // The host is asked only when the library is Wine's own; another one counts by itself.
  return !is_wine_builtin_library(*library) ||
         host_has_vulkan_driver([&](std::string_view name) { return folders.env(name); });
}

std::string recorded_renderer(const fs::path& game_folder) {
  auto config = load_launcher_config(game_folder);
  // A configuration that is missing, is not an object or has no text under "renderer" reads as
  // "auto".
  if (!config || !config->is_object()) return "auto";
  auto it = config->find("renderer");
  return it != config->end() && it->is_string() ? it->get<std::string>() : "auto";
}

bool any_file(const fs::path& folder, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const auto& name) { return is_file(folder / name); });
}

}  // namespace

Json diagnose_game_folder(const fs::path& game_folder, const GameLayout& layout, const Folders& folders,
                          const std::optional<fs::path>& wine_prefix) {
  const auto system_folder = wine_prefix ? std::optional(Folders::system_folder_of(*wine_prefix)) : std::nullopt;
  // One of these files is enough. Copies in the game folder count too, so this can be true without
  // a prefix.
  const bool d3d9_present = any_file(game_folder, layout.d3d9_files) || system_file(system_folder, "D3DX9_43.dll") ||
                            system_file(system_folder, "d3d9.dll");
  const bool vc_present =
      system_file(system_folder, "vcruntime140.dll") || any_file(game_folder, layout.runtime_files);
  // False means count only: a diagnosis leaves the cache files where they are.
  const auto cache = scan_cache(game_folder, layout, false);

  Json out = Json::object();
  out["installDir"] = lossy_utf8(game_folder.string());
  out["rendererMode"] = recorded_renderer(game_folder);
  out["vulkanSupported"] = vulkan_supported(folders, system_folder);
  out["d3d9CompilerPresent"] = d3d9_present;
  out["vcRuntimePresent"] = vc_present;
  out["cacheFilesCount"] = cache.files;
  out["cacheSizeBytes"] = cache.bytes;
  out["recentCrashLog"] = gather_crash_logs(game_folder, layout);
  return out;
}

}  // namespace kivo
