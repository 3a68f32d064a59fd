/*
 * Answers whether a game's folder needs a download. verify_game_files picks a catalogue, finds the
 * installed folder and builds the list of checks, then registers a job and runs the scan on the
 * blocking pool. The scan's answer, the layout's completeness test and the install record are
 * weighed together afterwards. False also stands for cases where nothing was tested: a job already
 * present, no catalogue or an unknown game.
 */
#include "patcher/verify/verify_game.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/app_context.hpp"
#include "app/settings.hpp"
#include "common/clock.hpp"
#include "common/task_pool.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/jobs/job_end.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/manifest/app_catalogue.hpp"
#include "patcher/manifest/catalogue.hpp"
#include "patcher/patcher_state.hpp"
#include "patcher/verify/install_digests.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& path) {
  // The error_code form makes a missing or unreachable path answer false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The name the executable is tested under. The layout's usual one is reported as the catalogue's
// exe_path, then the alternatives are tried in order. When none is there exe_path comes back all
// the same, so that the list still names a file whose absence the scan can notice.
std::string executable_entry(const GameManifest& game, const GameLayout& layout, const fs::path& folder) {
  if (is_file(folder / layout.exe)) return game.exe_path;
  for (const auto& name : layout.exe_entries)
    if (is_file(folder / name)) return name;
  return game.exe_path;
}

// A failed load falls back on the catalogue already held, which may be null, so the caller has to
// test the result.
std::shared_ptr<const Manifest> fresh_or_current_catalogue(AppContext& app) {
  auto loaded = load_app_catalogue(app);
  if (loaded) return app.patcher->store_current_catalogue(std::move(*loaded));
  return app.patcher->current_catalogue();
}

// Decides from the scan's answer, the completeness test and the record; saves a missing or older record
// when nothing needs a download.
bool needs_download(const GameManifest& game, const GameLayout& layout, const fs::path& root,
                    const InstallLocation& location, bool problem_found, bool force_repair) {
  const bool complete = is_complete_install(location.folder, layout);
  const auto& record = location.record;
  bool stale;
  // Files that passed against a catalogue list prove the version themselves, whatever the record
  // says. Without that proof, a complete folder with no record is stale only when a usable patch
  // exists and this is no repair; otherwise the recorded version decides.
  if (complete && !game.files.empty() && !problem_found) stale = false;
  else if (!record) stale = complete && game.has_usable_patch() && !force_repair;
  else stale = is_newer_version(game.version, record->version);
  const bool need = problem_found || !complete || stale;
  const bool current = record && !is_newer_version(game.version, record->version);
  // Example: the record says 1.0, the catalogue 1.1, and every listed file matches. Then stale and
  // need are false and current is false too, so a record for 1.1 is written. A failed write is
  // only printed and leaves the answer as it is.
  if (!current && !need) {
    const InstallRecord fresh{game.id, game.version, game.exe_path, unix_now()};
    if (auto saved = save_install_record(root, location.folder, fresh); !saved)
      std::fprintf(stderr, "%s\n",
                   fmt::format("[patcher] warning: could not persist install record during verify: {}",
                               saved.error().message()).c_str());
  }
  return need;
}

// The automatic check trusts the digests remembered for files that did not change; the repair button
// hashes everything and remembers afresh. What was hashed is kept even when the scan stops early.
Result<bool> scan_with_known_digests(const AppContext& app, const std::string& game_id, const fs::path& folder,
                                     const std::vector<FileCheck>& checks, bool force_repair,
                                     const std::atomic<bool>& cancel) {
  auto known = open_install_digests(app, game_id, folder);
  // This has to come before the scan, which would otherwise accept remembered digests during a
  // repair.
  if (known && force_repair) known->forget_all();
  auto problem = scan_install(checks, folder, JobReporter::of(app, game_id), cancel, known.get());
  if (known) {
    std::vector<std::string> listed;
    for (const auto& check : checks) listed.push_back(check.path);
    (void)known->save(listed);  // a cache that cannot be written only costs the next check its speed
  }
  return problem;
}

}  // namespace

std::vector<FileCheck> verification_list(const GameManifest& game, const GameLayout& layout, const fs::path& folder) {
  std::vector<FileCheck> list;
  if (!game.files.empty()) {
    for (const auto& file : game.files) list.push_back({file.size, file.path, file.sha256, true});
    return list;
  }
  // Without a file list there is no size or digest to compare, so both stay empty. The executable
  // must go in first, because the loop below compares against list.front().
  list.push_back({std::nullopt, executable_entry(game, layout, folder), std::nullopt, true});
  std::error_code ec;
  const bool has_client = layout.client && fs::is_directory(folder / *layout.client, ec);
  for (const auto& core : layout.core_checks) {
    if (core.path == list.front().path) continue;
    // A core file that is not required is listed only when it is present, so its absence is no
    // problem. One required by an existing client folder is listed even when missing, so that the
    // scan can report it.
    const bool required = core.required == CoreRequirement::WhenClientFolderExists && has_client;
    if (required || is_file(folder / core.path)) list.push_back({std::nullopt, std::string(core.path), std::nullopt, required});
  }
  return list;
}

Result<bool> verify_game_files(AppContext& app, std::string_view game_id, bool force_repair) {
  // An early answer only: a job may still start before register_job below, whose empty guard then
  // gives the same false.
  if (app.patcher->jobs().has_job(game_id)) return false;
  auto catalogue = fresh_or_current_catalogue(app);
  if (!catalogue) return false;
  const GameManifest* found = find_game(*catalogue, game_id);
  if (!found) return false;
  const GameManifest game = *found;
  auto root = games_root(app.folders, *app.settings);
  if (!root) return fail(root.error());
  const auto lookup = game_lookup(game, catalogue.get());
  const auto location = locate_install(*root, &app, lookup);
  if (!location.found) {
    // With nothing installed no job is registered. A repair asks for the download, while the
    // automatic check does not.
    emit_patch_state(&app, game.id, PatchPhase::Done);
    return force_repair;
  }
  const auto checks = verification_list(game, lookup.layout, location.folder);
  auto guard = app.patcher->jobs().register_job(game.id, fmt::format("Verifying {}", game.name));
  if (!guard) return false;

  return run_job<bool>(&app, game.id, [&]() -> JobResult<bool> {
    emit_patch_state(&app, game.id, PatchPhase::Verifying);
    auto scanned = run_blocking(*app.blocking_pool, [&] {
      return scan_with_known_digests(app, game.id, location.folder, checks, force_repair, guard->cancel());
    });
    // Two results are nested here: the outer one fails when the pool could not finish the task,
    // the inner one when the scan itself failed or was cancelled. Only past both tests does
    // **scanned hold the scan's yes or no.
    if (!scanned) return silently(LauncherError::other(fmt::format("Verify join error: {}", scanned.error())));
    if (!*scanned) return fail(scanned->error());
    const bool need = needs_download(game, lookup.layout, *root, location, **scanned, force_repair);
    emit_patch_state(&app, game.id, PatchPhase::Done);
    return need;
  });
}

}  // namespace kivo
