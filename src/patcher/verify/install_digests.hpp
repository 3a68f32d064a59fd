#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "patcher/manifest/manifest.hpp"
#include "patcher/verify/digest_cache.hpp"

namespace kivo {

struct AppContext;

// The digest cache of a game's install folder: "file_digests_{id}.json" in the local data folder, one
// per game, so a game that moved to another folder starts afresh. Nothing when there is no local data
// folder (every file is then hashed).
std::unique_ptr<DigestCache> open_install_digests(const AppContext& app, std::string_view game_id,
                                                  const std::filesystem::path& install_folder);

// After a per-file update has brought every listed file in line with the catalogue: remembers the
// catalogue's digest of each file whose change time lies before `scan_started_ns` (file_clock_now_ns()
// taken before the update's scan), that is every file the scan hashed and found matching and nothing
// touched since. Files the update replaced are hashed by the next check. Best effort: failures are
// ignored. Blocking (reads every listed file's metadata).
void remember_matched_files(const AppContext& app, std::string_view game_id, const std::filesystem::path& install_folder,
                            const std::vector<ManifestFile>& files, int64_t scan_started_ns);

}  // namespace kivo
