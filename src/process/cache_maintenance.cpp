/*
 * Clears the game's cache and then writes its launch flag files, reporting the outcome as JSON.
 * Only the deletion is counted; failed flag writes do not show in the result.
 */
#include "process/cache_maintenance.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "process/cache_scan.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

void refresh_launch_flags(const fs::path& game_folder) {
  std::error_code ec;
  // Uses the client subfolder when it exists, else the game folder itself.
  const fs::path flags = fs::is_directory(game_folder / "client", ec) ? game_folder / "client" : game_folder;
  const fs::path documents = flags / "Documents";
  fs::create_directories(documents, ec);
  for (const auto& file : {documents / "no_patch.txt", flags / "no_patch.txt", documents / "no_first_patch.txt",
                           flags / "no_first_patch.txt"})
    (void)write_file(file, "");
}

}  // namespace

Json clear_cache_and_refresh_flags(const fs::path& game_folder) {
  const auto removed = scan_cache(game_folder, true);
  refresh_launch_flags(game_folder);
  Json out = Json::object();
  out["removedFiles"] = removed.files;
  out["freedBytes"] = removed.bytes;
  // The size is divided by 1024 * 1024, so 1572864 bytes show as 1.50 MB.
  out["message"] = fmt::format("Cleared {} cached shader/log files ({:.2f} MB) and refreshed launch flags.",
                               removed.files, static_cast<double>(removed.bytes) / 1048576.0);
  return out;
}

}  // namespace kivo
