/*
 * Installs or updates a game from one downloaded package and, after a fresh install, may lay a
 * patch over it. The order is fixed: choose, check the disk, download, compare digests, unpack
 * into staging, finalize, check the core files. Unpacking may begin while bytes still arrive, but
 * its outcome is taken only after the digest has matched. Work on the blocking pool comes back in
 * two layers: the outer error is a crashed task, the inner one a failed step.
 */
#include "patcher/pipeline/package_install.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"
#include "common/task_pool.hpp"
#include "patcher/download/disk_room.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/install/finalize.hpp"
#include "patcher/pipeline/early_unpack.hpp"
#include "patcher/unpack/package_unpack.hpp"
#include "patcher/verify/package_hash.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

struct PackageChoice {
  PackageSource source;  // its digest is always the catalogue's
  bool use_patch = false;
};

// Nothing when the install only needs its record refreshed. The catalogue's mirrors serve its own
// package's URL, not one the command names.
std::optional<PackageChoice> choose_package(const InstallJob& job) {
  const auto& game = job.game;
  // A URL in the command forces a full package even over an existing install. Without one, a found
  // install takes the patch when it is usable, and otherwise only has its record refreshed.
  if (!job.location.found || job.download_url) {
    // A command that names exactly the catalogue's URL still gets the mirrors; any other URL gets
    // an empty list.
    const bool catalogue_url = !job.download_url || *job.download_url == game.download_url;
    return PackageChoice{{job.download_url.value_or(game.download_url),
                          catalogue_url ? game.download_mirrors : std::vector<std::string>{}, game.archive_hash,
                          game.archive_size},
                         false};
  }
  if (game.has_usable_patch())
    return PackageChoice{
        {*game.patch_url, game.patch_mirrors, *game.patch_hash, game.patch_size ? game.patch_size : game.archive_size},
        true};
  return std::nullopt;
}

JobStatus check_disk_space(const InstallJob& job, const fs::path& part_file, std::optional<uint64_t> expected) {
  // Without a known size there is nothing to compare, so the check passes.
  if (!expected) return {};
  if (auto room = ensure_disk_room(*job.app.disk, job.root, *expected, part_file_length(part_file).value_or(0)); !room)
    return fail(room.error());
  return {};
}

// Part files of versions the catalogue has left behind are never resumed, yet each holds its package's
// full size; they go when the game's next download starts.
void remove_outdated_packages(const InstallJob& job) {
  std::error_code ec;
  // With `ec`, a downloads folder that cannot be opened yields the end iterator, and the loop
  // simply has nothing to visit.
  for (const auto& entry : fs::directory_iterator(job.names().downloads(), ec)) {
    const std::string name = entry.path().filename().string();
    if (is_outdated_package(name, job.game.id, job.game.version, job.lookup.other_ids))
      (void)remove_tree_if_present(entry.path());
  }
}

// The digest of a downloaded package for the "verifying" phase: the one computed while it arrived, or,
// when there is none, the file hashed on the blocking pool. The outer error is a crashed task.
std::expected<Result<std::string>, std::string> package_digest(const InstallJob& job, const fs::path& file,
                                                               const DownloadedPackage& package,
                                                               std::string_view status_text) {
  return run_blocking(*job.app.blocking_pool, [&] {
    // A digest computed during the download spares a second read of the whole file.
    if (package.sha256)
      return announce_package_digest(job.reporter(), package.bytes, *package.sha256, status_text,
                                     job.guard.cancel());
    return hash_package(job.reporter(), file, status_text, job.guard.cancel());
  });
}

std::expected<Status, std::string> unpack_on_pool(const InstallJob& job, const fs::path& file, const fs::path& into) {
  return run_blocking(*job.app.blocking_pool,
                      [&] { return unpack_package(job.reporter(), job.app.disk.get(), file, into, job.guard.cancel()); });
}

void remove_all_of(std::initializer_list<fs::path> paths) {
  for (const auto& path : paths) {
    (void)remove_tree_if_present(path);
    delete_download_records(path);
  }
}

// Holds only for a full package on a game that had no install when the job started. A URL from the
// command rules the patch out, and so does a patch whose URL is the full package's own, which
// would fetch the same file twice.
bool wants_chained_patch(const InstallJob& job, const PackageChoice& choice) {
  const auto& game = job.game;
  return !choice.use_patch && !job.location.found && !job.download_url && game.has_usable_patch() &&
         *game.patch_url != game.download_url;
}

// Lays the patch over the unpacked full package in `staging`. When a step fails, `staging` goes as
// well, so a half-patched tree never reaches finalizing; the full package's part file is already
// gone by then, and a new attempt downloads it again.
JobStatus apply_chained_patch(const InstallJob& job, const fs::path& staging) {
  const auto& game = job.game;
  const fs::path part = job.names().chained_patch(game.id), patch_staging = job.names().patch_staging(game.id);
  job.phase(PatchPhase::Downloading);
  auto got = job.download_package(PackageSource{*game.patch_url, game.patch_mirrors, game.patch_hash, game.patch_size}, part);
  if (!got) {
    remove_all_of({staging, part});
    return fail(got.error());
  }
  // Unlike a cancelled main download, which leaves its part file in place, a cancelled patch
  // download removes the patch's part file too.
  if (job.cancelled()) {
    remove_all_of({staging, part});
    return fail(LauncherError::cancelled());
  }
  job.phase(PatchPhase::Verifying);
  auto digest = package_digest(job, part, *got, kVerifyingPatchText);
  if (!digest) return silently(LauncherError::other(fmt::format("Verify patch join error: {}", digest.error())));
  if (!*digest) {
    remove_all_of({staging, part});
    return fail(digest->error());
  }
  // The digest is compared before anything is unpacked, so a patch with the wrong bytes never
  // touches the staged game.
  if (!hashes_match(*game.patch_hash, **digest)) {
    remove_all_of({staging, part});
    return fail(LauncherError::integrity(
        fmt::format("Patch checksum mismatch! Expected: {}, Computed: {}", *game.patch_hash, **digest)));
  }
  job.phase(PatchPhase::Unpacking);
  (void)remove_tree_if_present(patch_staging);
  auto unpacked = unpack_on_pool(job, part, patch_staging);
  if (!unpacked) return silently(LauncherError::other(fmt::format("Unpack patch join error: {}", unpacked.error())));
  if (!*unpacked) {
    remove_all_of({staging, patch_staging, part});
    return fail(unpacked->error());
  }
  // The game root is looked up in both trees, so that root is copied onto root even when the two
  // archives nest their files differently.
  const fs::path base = find_game_root(staging, job.layout()), patch_root = find_game_root(patch_staging, job.layout());
  if (auto copied = copy_tree(patch_root, base, true, job.app.tuning); !copied) {
    remove_all_of({staging, patch_staging, part});
    return fail(
        LauncherError::other(fmt::format("Failed to overlay update patch: {}", copied.error().message())));
  }
  // `staging` is left out here: it now holds the patched game that finish_install goes on to
  // finalize.
  remove_all_of({patch_staging, part});
  return {};
}

// Steps after a verified, unpacked package: the chained patch, finalizing, the last check.
JobStatus finish_install(const InstallJob& job, const PackageChoice& choice, const fs::path& part, const fs::path& staging) {
  const auto& game = job.game;
  if (wants_chained_patch(job, choice))
    if (auto patched = apply_chained_patch(job, staging); !patched) return patched;
  job.phase(PatchPhase::Finalizing);
  // job.location dates from the start of the job, so the install is looked up afresh; finalizing
  // is given a folder only when one is found now.
  const auto again = job.locate();
  const FinalizeRequest request{job.root, job.layout(), game.version, game.exe_path,
                                again.found ? std::optional(again.folder) : std::nullopt};
  auto finalized = run_blocking(*job.app.blocking_pool, [&] { return finalize_install(request, job.app.tuning); });
  if (!finalized) return silently(LauncherError::other(fmt::format("Finalize task join error: {}", finalized.error())));
  if (!*finalized) return fail(finalized->error());
  discard_part_file(part);
  // Looked up once more because finalizing may have changed where the game lies. Done is reported
  // only after the core files in that folder pass the check.
  const auto installed = job.locate();
  if (auto complete = check_core_files(installed.folder, job.layout()); !complete) return fail(complete.error());
  job.done();
  return {};
}

}  // namespace

JobStatus install_from_package(const InstallJob& job) {
  if (job.cancelled()) return fail(LauncherError::cancelled());
  auto choice = choose_package(job);
  if (!choice) return refresh_install_record(job);
  const auto names = job.names();
  std::error_code ec;
  // The engine does not create folders; patch downloads need ".downloads" as much as full ones.
  fs::create_directories(names.downloads(), ec);
  if (ec) return silently(file_error(names.downloads(), ec));
  remove_outdated_packages(job);
  const fs::path part = choice->use_patch ? names.patch_package(job.game.id, job.game.version)
                                          : names.full_package(job.game.id, job.game.version);
  const fs::path staging = staging_folder(job.root, job.game.id);
  // Comes before the download, so a lack of room ends the job before any package bytes are
  // fetched.
  if (auto space = check_disk_space(job, part, choice->source.size); !space) return space;

  job.phase(PatchPhase::Downloading);
  EarlyUnpack early(job, part, staging);  // abandoned, with what it wrote, on every way out but success
  auto got = job.download_package(choice->source, part, early.arriving());
  // Called before the result is looked at, so the early unpack learns of the end of a failed
  // download as well.
  early.download_ended();
  if (!got) return fail(got.error());
  if (job.cancelled()) return fail(LauncherError::cancelled());

  job.phase(PatchPhase::Verifying);
  auto digest = package_digest(job, part, *got, kVerifyingArchiveText);
  if (!digest) return silently(LauncherError::other(fmt::format("Verify task join error: {}", digest.error())));
  // A failure to get the digest says nothing about the bytes, so the part file stays; only a
  // mismatch below discards it.
  if (!*digest) return fail(digest->error());
  if (!hashes_match(*choice->source.digest, **digest)) {
    // Kept, the wrong bytes and their resume state would be picked up again by the next attempt.
    discard_part_file(part);
    return fail(LauncherError::integrity(
        fmt::format("Checksum mismatch! Expected: {}, Computed: {}", *choice->source.digest, **digest)));
  }

  job.phase(PatchPhase::Unpacking);
  // Ends in one of three ways: never started, crashed, or a Status. When it never started, the
  // staging folder is cleared and the whole package is unpacked on the pool.
  auto unpacked = early.finish();
  if (std::holds_alternative<UnpackNotStarted>(unpacked)) {
    (void)remove_tree_if_present(staging);
    auto on_pool = unpack_on_pool(job, part, staging);
    // Brings the pool's two-layer result into the same form as the early unpack's, so the checks
    // below serve both routes.
    unpacked = on_pool ? EarlyUnpackEnd(*on_pool) : EarlyUnpackEnd(UnpackTaskCrashed{on_pool.error()});
  }
  if (const auto* crashed = std::get_if<UnpackTaskCrashed>(&unpacked))
    return silently(LauncherError::other(fmt::format("Unpack task join error: {}", crashed->what)));
  // std::get throws on any other alternative, so "not started" and "crashed" must both be dealt
  // with before this line.
  if (const auto& status = std::get<Status>(unpacked); !status) {
    (void)remove_tree_if_present(staging);
    return fail(status.error());
  }
  // Nothing reads the archive after unpacking, and removing it now frees its space before a
  // chained patch is downloaded.
  discard_part_file(part);
  return finish_install(job, *choice, part, staging);
}

}  // namespace kivo
