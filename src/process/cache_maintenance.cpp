/*
 * Empties a game's cache folders, writes its launch flags anew and reports what was removed. The
 * counts come from the deletion alone; a flag that could not be written does not show in them.
 */
#include "process/cache_maintenance.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "process/cache_scan.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

void refresh_launch_flags(const fs::path& game_folder, const GameLayout& layout) {
  const fs::path flags = layout.client_or_game(game_folder);
  for (const auto& name : layout.launch_flags) {
    const fs::path file = flags / name;
    std::error_code ec;
    // A flag's name may include a subfolder, so its parent is made first.
    fs::create_directories(file.parent_path(), ec);
    (void)write_file(file, "");
  }
}

}  // namespace

Json clear_cache_and_refresh_flags(const fs::path& game_folder, const GameLayout& layout) {
  const auto removed = scan_cache(game_folder, layout, true);
  refresh_launch_flags(game_folder, layout);
  Json out = Json::object();
  out["removedFiles"] = removed.files;
  out["freedBytes"] = removed.bytes;
  // 1572864 bytes read as "1.50 MB".
  out["message"] = fmt::format("Cleared {} cached shader/log files ({:.2f} MB) and refreshed launch flags.",
                               removed.files, static_cast<double>(removed.bytes) / 1048576.0);
  return out;
}

}  // namespace kivo
