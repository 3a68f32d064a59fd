#include "patcher/install/finalize.hpp"

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/kill_point.hpp"
#include "common/text.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// The record is the last file to reach the game folder on every road, so that a folder whose filling
// was cut short (the launcher killed, the disk full) never claims a version whose files it lacks.
Status move_fresh_install(const fs::path& root, const fs::path& target, const fs::path& leftover,
                          const InstallRecord& record, const Tuning& tuning) {
  // A rename brings the whole tree at once, so the record may travel inside it.
  if (auto written = write_install_record(root, record); !written) return written;
  if (auto removed = remove_tree_if_present(leftover); !removed) return removed;
  kill_point("install.finalize.move");
  if (rename_with_retry(root, target, tuning)) return {};
  // Another volume, or a scanner holding the staging tree: copy instead, file by file, the record after
  // everything else.
  if (auto removed = remove_file_if_present(install_record_file(root)); !removed) return removed;
  if (auto copied = copy_tree(root, target, false, tuning); !copied)
    return fail(LauncherError::conflict(fmt::format("Could not finalize install into '{}': {}",
                                                    lossy_utf8(target.string()), copied.error().message())));
  return write_install_record(target, record);
}

Status overlay_existing_install(const fs::path& root, const fs::path& target, const FinalizeRequest& request,
                                const InstallRecord& record, const Tuning& tuning) {
  if (auto dropped = drop_install_record(target); !dropped) return dropped;
  if (auto copied = copy_tree(root, target, false, tuning); !copied)
    return fail(LauncherError::conflict(
        fmt::format("Could not update existing install (is the game running?): {}", copied.error().message())));
  return save_install_record(request.games_root, target, record);
}

}  // namespace

fs::path staging_folder(const fs::path& games_root, std::string_view game_id) {
  return games_root / fmt::format("{}.staging", game_id);
}

Status finalize_install(const FinalizeRequest& request, const Tuning& tuning) {
  const auto& id = request.layout.game_id;
  const InstallRecord record{id, request.version, request.exe_path, unix_now()};
  const fs::path staging = staging_folder(request.games_root, id);
  const fs::path leftover = request.games_root / fmt::format("{}.old", id);
  const fs::path target = request.target.value_or(request.games_root / id);
  const fs::path root = find_game_root(staging, request.layout);
  // A record shipped inside the package would reach the game folder before the files it vouches for.
  if (auto removed = remove_file_if_present(install_record_file(root)); !removed) return removed;

  std::error_code ec;
  const bool target_exists = fs::exists(target, ec);
  auto placed = target_exists ? overlay_existing_install(root, target, request, record, tuning)
                              : move_fresh_install(root, target, leftover, record, tuning);
  if (!placed) return placed;
  if (request.layout.remembered) remember_install_folder(nullptr, target);
  (void)remove_tree_if_present(staging);
  (void)remove_tree_if_present(leftover);
  return {};
}

}  // namespace kivo
