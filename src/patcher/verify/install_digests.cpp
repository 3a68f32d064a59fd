/*
 * Ties the digest cache to a game: one function picks the cache file, the other fills it from the
 * catalogue after an update without hashing anything. Both use the same settle window.
 */
#include "patcher/verify/install_digests.hpp"

#include <fmt/format.h>

#include "app/app_context.hpp"
#include "patcher/install/download_names.hpp"
#include "patcher/unpack/enclosed_name.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// How long a file must have stayed untouched before its identity stands for its content.
std::chrono::milliseconds settle_window(const AppContext& app) { return app.tuning.scaled(1000ms); }

}  // namespace

std::unique_ptr<DigestCache> open_install_digests(const AppContext& app, std::string_view game_id,
                                                  const fs::path& install_folder) {
  auto local = app.folders.app_local();
  if (!local) return nullptr;
  // The id becomes part of a file name, hence the sanitizing.
  const fs::path file = *local / fmt::format("file_digests_{}.json", sanitize_for_file_name(game_id));
  return std::make_unique<DigestCache>(file, install_folder, settle_window(app));
}

void remember_matched_files(const AppContext& app, std::string_view game_id, const fs::path& install_folder,
                            const std::vector<ManifestFile>& files, int64_t scan_started_ns) {
  auto cache = open_install_digests(app, game_id, install_folder);
  if (!cache) return;
  // If the scan began at 10 s and the window is 1 s, a file changed at 8.5 s qualifies and one
  // changed at 9.5 s does not.
  const int64_t untouched_before = scan_started_ns - std::chrono::nanoseconds(settle_window(app)).count();
  std::vector<std::string> listed;
  for (const auto& entry : files) {
    // Listed before the file is examined, so save() keeps an earlier entry even when this file is
    // not remembered now.
    listed.push_back(entry.path);
    auto file = path_inside(install_folder, entry.path);
    auto identity = file ? read_file_identity(*file) : std::nullopt;
    // The digest comes from the catalogue, not from the file, so it holds only for content the
    // scan itself saw. remember() tests the age again, against the current time.
    if (identity && identity->ctime_ns < untouched_before) cache->remember(entry.path, *identity, entry.sha256);
  }
  (void)cache->save(listed);
}

}  // namespace kivo
