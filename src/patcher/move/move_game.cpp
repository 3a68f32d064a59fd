#include "patcher/move/move_game.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_context.hpp"
#include "app/settings.hpp"
#include "common/kill_point.hpp"
#include "common/ordered_steps.hpp"
#include "common/text.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/install/locate_install.hpp"
#include "patcher/install/move_journal.hpp"
#include "patcher/jobs/job_end.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/move/tree_copy.hpp"
#include "patcher/patcher_state.hpp"
#include "patcher/verify/install_digests.hpp"
#include "patcher/verify/scan_install.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Hidden siblings, which the install search never takes for a game: the copy being made beside the
// target, and the old folder on its way out (renamed first, so that it is whole or gone).
fs::path staging_beside(const fs::path& to) { return to.parent_path() / ("." + to.filename().string() + ".kivo-move"); }
fs::path leaving_beside(const fs::path& from) { return from.parent_path() / ("." + from.filename().string() + ".kivo-moved"); }

fs::path folder_of(const std::string& text) {
  auto folder = fs::path(text).lexically_normal();
  return folder.has_filename() ? folder : folder.parent_path();
}

std::string text_of(const fs::path& path) { return lossy_utf8(path.string()); }

// A refused move ends before anything changed, and silently: no job phase was sent.
std::unexpected<JobExit> refused(std::string message) { return silently(LauncherError::validation(std::move(message))); }

// There, as a file, folder or link (a dangling link too).
bool is_there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

class Move {
 public:
  Move(AppContext& app, GameLookup lookup, fs::path root, const JobGuard& guard)
      : app_(app), lookup_(std::move(lookup)), id_(lookup_.layout.game_id), root_(std::move(root)), guard_(guard),
        reporter_(JobReporter::of(app, id_)), throttle_(reporter_.progress_interval()) {}

  // A journal left by a move that was killed: a game whose copy was put in place is finished, anything
  // before that undone. The rename that puts it in place may have been the last thing the move did.
  Status recover() {
    auto journal = read_move_journal(app_.folders, id_);
    if (!journal) return {};
    if (journal->step == MoveStep::Copying) {
      std::error_code ec;
      const bool placed = journal->staging.empty()
                              ? !is_there(journal->from) && is_there(journal->to)
                              : !is_there(journal->staging) && fs::is_directory(journal->to, ec) && !fs::is_empty(journal->to, ec);
      if (!placed) {
        (void)remove_tree_if_present(journal->staging);
        remove_move_journal(app_.folders, id_);
        return {};
      }
      journal->step = MoveStep::Placed;
    }
    return finish(*journal);
  }

  JobStatus run(const fs::path& to) {
    const auto location = locate_install(root_, &app_, lookup_);
    if (!location.found) return silently(LauncherError::not_found(fmt::format("Game '{}' is not installed.", id_)));
    const fs::path from = location.folder.lexically_normal();
    if (same_path(from, to)) return {};  // already there (a killed move to it was just finished)
    if (auto target_ok = refuse_target(from, to); !target_ok) return target_ok;
    if (device_of(from) == device_of(to)) return rename_move(from, to);
    auto entries = list_tree(from);
    if (!entries) return silently(entries.error());
    const uint64_t needed = bytes_of(*entries);
    if (auto space = disk_space_for(*app_.disk, to); space && space->free_bytes < needed)
      return refused(fmt::format("Not enough free space on the target drive ({:.2f} GB free, {:.2f} GB required).",
                                      static_cast<double>(space->free_bytes) / 1073741824.0,
                                 static_cast<double>(needed) / 1073741824.0));
    return copy_move(from, to, *entries);
  }

 private:
  JobStatus refuse_target(const fs::path& from, const fs::path& to) {
    if (!to.is_absolute()) return refused("The target folder must be an absolute path.");
    const auto inside = [&](const fs::path& folder) {
      return refused(fmt::format("The target folder '{}' is inside the game folder '{}'.", text_of(to), text_of(folder)));
    };
    if (is_within(to, from)) return inside(from);
    const auto catalogue = app_.patcher->current_catalogue();
    for (const auto& other : lookup_.other_ids) {
      if (is_within(to, root_ / other)) return inside(root_ / other);
      const auto found = locate_install(root_, &app_, game_lookup(other, catalogue.get()));
      if (found.found && is_within(to, found.folder)) return inside(found.folder);
    }
    std::error_code ec;
    if (is_there(to) && (!fs::is_directory(to, ec) || !fs::is_empty(to, ec)))
      return refused(fmt::format("The target folder '{}' is not empty.", text_of(to)));
    return {};
  }

  Status rename_move(const fs::path& from, const fs::path& to) {
    MoveJournal journal{id_, from, to, {}, MoveStep::Copying};
    if (auto written = write_move_journal(app_.folders, journal); !written) return written;
    reporter_.phase(PatchPhase::Moving);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    kill_point("move.rename");
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int error = errno;
      remove_move_journal(app_.folders, id_);
      return fail(LauncherError::io_errno(error));
    }
    journal.step = MoveStep::Placed;
    return finish(journal);
  }

  Status copy_move(const fs::path& from, const fs::path& to, const std::vector<TreeEntry>& entries) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    const fs::path staging = staging_beside(to);
    (void)remove_tree_if_present(staging);
    MoveJournal journal{id_, from, to, staging, MoveStep::Copying};
    if (auto written = write_move_journal(app_.folders, journal); !written) return written;
    reporter_.phase(PatchPhase::Moving);
    auto placed = copy_check_and_place(from, staging, to, entries);
    if (!placed) {
      (void)remove_tree_if_present(staging);
      remove_move_journal(app_.folders, id_);
      return placed;
    }
    journal.step = MoveStep::Placed;
    return finish(journal);
  }

  Status copy_check_and_place(const fs::path& from, const fs::path& staging, const fs::path& to,
                              const std::vector<TreeEntry>& entries) {
    auto expected = digests_of(from, entries);
    if (!expected) return fail(expected.error());
    if (auto copied = copy_all(from, staging, entries); !copied) return copied;
    if (auto flushed = flush_file_system(staging); !flushed) return flushed;
    kill_point("move.flushed");
    std::vector<FileCheck> checks;
    for (const auto& entry : entries)
      if (entry.kind == TreeEntry::Kind::File && entry.size > 0)
        checks.push_back({entry.size, entry.path.string(), expected->at(entry.path.string()), true});
    auto problem = scan_install(checks, staging, reporter_, guard_.cancel(), nullptr, false);
    if (!problem) return fail(problem.error());
    if (*problem)
      return fail(LauncherError::integrity(fmt::format(
          "The copy in '{}' does not match the game's files; the game stays in '{}'.", text_of(to), text_of(from))));
    kill_point("move.checked");
    std::error_code ec;
    if (is_there(to)) fs::remove(to, ec);  // the empty folder the player chose
    if (::rename(staging.c_str(), to.c_str()) != 0) return fail(LauncherError::io_errno(errno));
    return {};
  }

  // What every file of the game holds, by its path: remembered by the digest cache for files unchanged
  // since they were last hashed, hashed now otherwise (and remembered for the next check).
  Result<std::map<std::string, std::string>> digests_of(const fs::path& from, const std::vector<TreeEntry>& entries) {
    auto known = open_install_digests(app_, id_, from);
    std::vector<FileCheck> checks;
    std::vector<std::string> listed;
    for (const auto& entry : entries)
      if (entry.kind == TreeEntry::Kind::File && entry.size > 0) {
        checks.push_back({entry.size, entry.path.string(), std::nullopt, true});
        listed.push_back(entry.path.string());
      }
    if (auto scanned = scan_install(checks, from, reporter_, guard_.cancel(), known.get(), false); !scanned)
      return fail(scanned.error());
    if (known) (void)known->save(listed);
    std::map<std::string, std::string> digests;
    for (const auto& path : listed) {
      auto identity = read_file_identity(from / path);
      auto digest = known && identity ? known->lookup(path, *identity) : std::nullopt;
      if (!digest) {
        auto hashed = sha256_file(from / path, [&](uint64_t) { return !guard_.cancel().load(); });
        if (!hashed) return fail(hashed.error());
        digest = *hashed;
      }
      digests[path] = *digest;
    }
    return digests;
  }

  // Folders and links first, in order; the files on the file workers; the install record last.
  Status copy_all(const fs::path& from, const fs::path& staging, const std::vector<TreeEntry>& entries) {
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) return fail(LauncherError::io(ec));
    std::vector<const TreeEntry*> files;
    for (const auto& entry : entries) {
      if (entry.kind == TreeEntry::Kind::File) {
        files.push_back(&entry);
      } else if (auto copied = copy_entry(from, staging, entry, {}); !copied) {
        return copied;
      }
    }
    bytes_total_ = bytes_of(entries);
    files_total_ = files.size();
    const bool record_last = !files.empty() && files.back()->path == install_record_file(fs::path()).filename();
    const size_t parallel = files.size() - (record_last ? 1 : 0);
    OrderedSteps steps(parallel);
    auto copied = steps.run(file_workers(), [&](size_t, size_t index) -> Result<bool> {
      if (auto one = copy_file(from, staging, *files[index]); !one) return fail(one.error());
      return false;
    });
    if (!copied) return fail(copied.error());
    if (record_last)
      if (auto record = copy_file(from, staging, *files.back()); !record) return record;
    return {};
  }

  Status copy_file(const fs::path& from, const fs::path& staging, const TreeEntry& entry) {
    auto copied = copy_entry(from, staging, entry, [&](uint64_t bytes) { return progress(bytes, entry); });
    if (!copied) return copied;
    {
      std::lock_guard lock(mutex_);
      ++files_done_;
    }
    progress(0, entry);
    kill_point("move.copy");
    return {};
  }

  // Counts the bytes copied and reports them; waits while the job is paused. False once cancelled.
  bool progress(uint64_t bytes, const TreeEntry& entry) {
    if (guard_.pause().load()) {
      while (guard_.pause().load() && !guard_.cancel().load()) std::this_thread::sleep_for(app_.tuning.scaled(50ms));
      reporter_.phase(PatchPhase::Moving);
    }
    std::lock_guard lock(mutex_);
    bytes_done_ += bytes;
    if (throttle_.allow() || files_done_ == files_total_)
      reporter_.unpack_progress({files_done_, files_total_, bytes_done_, bytes_total_,
                                 percent_of(bytes_done_, bytes_total_), entry.path.generic_string()});
    return !guard_.cancel().load();
  }

  // From here the game is whole in `to`: the records name it, then the old folder goes. Each step may be
  // done again by a later move that finds the journal.
  Status finish(MoveJournal journal) {
    (void)write_move_journal(app_.folders, journal);
    kill_point("move.placed");
    if (auto switched = switch_records(journal.from, journal.to); !switched) return switched;
    journal.step = MoveStep::Switched;
    (void)write_move_journal(app_.folders, journal);
    kill_point("move.switched");
    const fs::path leaving = leaving_beside(journal.from);
    if (is_there(journal.from) && ::rename(journal.from.c_str(), leaving.c_str()) != 0)
      (void)remove_tree_if_present(journal.from);
    kill_point("move.remove");
    (void)remove_tree_if_present(leaving);
    remove_move_journal(app_.folders, id_);
    return {};
  }

  Status switch_records(const fs::path& from, const fs::path& to) {
    auto settings = app_.settings->get();
    const bool root_follows = settings.install_dir && same_path(*settings.install_dir, from.parent_path());
    if (root_follows) {
      // The other games in the old games folder stay where they are, and are found there.
      const auto catalogue = app_.patcher->current_catalogue();
      for (const auto& other : lookup_.other_ids) {
        const auto found = locate_install(root_, &app_, game_lookup(other, catalogue.get()));
        if (found.found && is_within(found.folder, root_))
          if (auto kept = set_moved_game_folder(app_.folders, other, found.folder); !kept) return kept;
      }
    }
    if (auto kept = set_moved_game_folder(app_.folders, id_, to); !kept) return kept;
    if (lookup_.layout.remembered) remember_install_folder(&app_, to);
    if (!root_follows) return {};
    settings.install_dir = to.parent_path().string();
    if (auto saved = save_settings(app_.folders, settings); !saved) return saved;
    app_.settings->set(std::move(settings));
    return {};
  }

  AppContext& app_;
  const GameLookup lookup_;
  const std::string id_;
  const fs::path root_;
  const JobGuard& guard_;
  const JobReporter reporter_;
  std::mutex mutex_;  // guards the copy's counters and throttle
  uint64_t bytes_done_ = 0, bytes_total_ = 0, files_done_ = 0, files_total_ = 0;
  ProgressThrottle throttle_;
};

}  // namespace

Status move_game(AppContext& app, std::string_view game_id, const std::string& target_dir,
                 const std::function<bool()>& game_running) {
  const auto running = [&] {
    return LauncherError::conflict(fmt::format("Game '{}' is running. Close it before moving it.", game_id));
  };
  if (game_running()) return fail(running());
  if (app.patcher->jobs().has_job(game_id))
    return fail(LauncherError::conflict(fmt::format("Game '{}' is currently updating or verifying.", game_id)));
  const auto catalogue = app.patcher->current_catalogue();
  auto lookup = game_lookup(game_id, catalogue.get());
  auto guard = app.patcher->jobs().register_job(game_id, fmt::format("Moving {}", lookup.layout.name));
  if (!guard) return fail(guard.error());
  if (game_running()) return fail(running());
  auto root = games_root(app.folders, *app.settings);
  if (!root) return fail(root.error());

  Move move(app, std::move(lookup), *root, *guard);
  return run_job<void>(&app, game_id, [&]() -> JobStatus {
    if (auto recovered = move.recover(); !recovered) return fail(recovered.error());
    if (auto moved = move.run(folder_of(target_dir)); !moved) return moved;
    emit_patch_state(&app, game_id, PatchPhase::Done);
    return {};
  });
}

}  // namespace kivo
