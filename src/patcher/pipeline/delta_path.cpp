#include "patcher/pipeline/delta_path.hpp"

#include <fmt/format.h>

#include "common/kill_point.hpp"
#include "common/task_pool.hpp"
#include "common/text.hpp"
#include "patcher/install/delta_update.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/file_identity.hpp"
#include "patcher/verify/install_digests.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// How one item ended when the job goes on: placed, or not fetched for `fall_back`'s reason, which a
// package may still repair.
struct ItemOutcome {
  std::optional<LauncherError> fall_back;
};

LauncherError no_usable_address(std::string_view entry_path) {
  return LauncherError::validation(fmt::format("Game file '{}' has no usable download address", entry_path));
}

// The per-file road runs only for a found install and no given URL, where the patch is the one package
// the job could fetch instead. Without it the job would refresh the record over files it could not fetch,
// and every later check would ask for the same download again: the file's error ends the job instead.
PerFileEnd fall_back_to_package(const InstallJob& job, LauncherError reason) {
  if (!job.game.has_usable_patch()) return JobStatus(fail(std::move(reason)));
  return NeedsPackage{};
}

// Downloads one item and puts it in place; an error is the job's end.
JobResult<ItemOutcome> fetch_item(const InstallJob& job, const DeltaItem& item, size_t position) {
  if (job.cancelled()) return fail(LauncherError::cancelled());
  auto target = path_inside(job.location.folder, item.path);
  if (!target) return ItemOutcome{no_usable_address(item.path)};
  std::error_code ec;
  if (target->has_parent_path()) {
    fs::create_directories(target->parent_path(), ec);
    if (ec)
      return fail(LauncherError::conflict(fmt::format(
          "Cannot write to game folder '{}' ({}). Please close Brakka and run Kivo Client as Administrator.",
          lossy_utf8(target->parent_path().string()), ec.message())));
  }
  const fs::path part = job.names().delta_file(position, item.path);
  discard_part_file(part);
  if (auto got = job.download(PackageSource{item.fetch_address, {}, item.sha256, item.size}, part); !got) {
    discard_part_file(part);
    if (got.error().is(ErrorKind::Cancelled)) return fail(LauncherError::cancelled());
    return ItemOutcome{got.error()};
  }
  const auto drop_record = [&] { return drop_install_record(job.location.folder); };
  auto replaced = run_blocking(*job.app.blocking_pool, [&] {
    return replace_delta_file(part, *target, item.sha256, item.path, job.guard.cancel(), job.app.tuning, drop_record);
  });
  if (!replaced) return silently(LauncherError::other(fmt::format("Delta replace join error: {}", replaced.error())));
  if (*replaced) {
    delete_download_records(part);
    kill_point("install.delta.placed");
    return ItemOutcome{};
  }
  discard_part_file(part);
  if (replaced->error().is(ErrorKind::Conflict)) return fail(replaced->error());
  return ItemOutcome{replaced->error()};
}

}  // namespace

PerFileEnd update_file_by_file(const InstallJob& job) {
  // Once every listed file is in line with the catalogue, the ones untouched since the scan began are
  // those it hashed and found matching: the next automatic check need not read them again.
  const int64_t scan_started = file_clock_now_ns();
  auto all_in_place = [&]() -> PerFileEnd {
    remember_matched_files(job.app, job.game.id, job.location.folder, job.game.files, scan_started);
    return refresh_install_record(job);
  };
  auto scan = run_blocking(*job.app.blocking_pool, [&] {
    return delta_scan(job.game.files, job.location.folder, job.app.deploy.service_origin, job.guard.cancel());
  });
  if (!scan) return JobStatus(silently(LauncherError::other(fmt::format("Delta scan join error: {}", scan.error()))));
  if (!*scan) return JobStatus(fail(scan->error()));
  const auto& items = (*scan)->items;
  // A needed file without a usable address is left out of the list, so an empty list alone does not
  // prove the install current: test usability first, or such a file would be recorded as up to date.
  if (!(*scan)->usable) return fall_back_to_package(job, no_usable_address((*scan)->first_unusable));
  if (items.empty()) return all_in_place();

  job.phase(PatchPhase::Downloading);
  std::error_code ec;
  fs::create_directories(job.names().delta_folder(), ec);
  for (size_t k = 1; k <= items.size(); ++k) {
    auto outcome = fetch_item(job, items[k - 1], k);
    if (!outcome) return JobStatus(std::unexpected(std::move(outcome.error())));
    if (outcome->fall_back) return fall_back_to_package(job, std::move(*outcome->fall_back));
  }
  return all_in_place();
}

}  // namespace kivo
