#include "process/process_supervisor.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "common/clock.hpp"
#include "platform/process_mark.hpp"
#include "process/crash_logs.hpp"
#include "process/crash_record.hpp"
#include "process/exit_classification.hpp"
#include "process/handover.hpp"

namespace kivo {
bool ProcessSupervisor::is_running(std::string_view game_id) const {
  std::lock_guard lock(mutex_);
  return games_.contains(game_id);
}

bool ProcessSupervisor::runs_elsewhere(std::string_view game_id) const {
  return play_time_ && play_time_->is_held_elsewhere(game_id, own_process_mark());
}

Status ProcessSupervisor::register_game(const std::string& game_id, uint32_t pid) {
  const auto already = [&] {
    return fail(LauncherError::conflict(fmt::format("An instance of '{}' is already running.", game_id)));
  };
  {
    std::lock_guard lock(mutex_);
    if (!games_.emplace(game_id, RunningGame{game_id, pid}).second) return already();
  }
  // Held in this program first, then among the launcher's programs (a file operation, so not under the
  // lock); a process that cannot be marked holds nothing there.
  const auto self = own_process_mark();
  if (play_time_ && self && !play_time_->hold_for_start(game_id, *self)) {
    std::lock_guard lock(mutex_);
    games_.erase(game_id);
    return already();
  }
  return {};
}

std::vector<RunningGame> ProcessSupervisor::running_games() const {
  std::lock_guard lock(mutex_);
  std::vector<RunningGame> out;
  for (const auto& [id, game] : games_) out.push_back(game);
  return out;
}

void ProcessSupervisor::set_pid(const std::string& game_id, uint32_t pid) {
  std::lock_guard lock(mutex_);
  // A late pid does not bring back a game that is already unregistered.
  if (auto it = games_.find(game_id); it != games_.end()) it->second.pid = pid;
}

void ProcessSupervisor::unregister(const std::string& game_id) {
  {
    std::lock_guard lock(mutex_);
    games_.erase(game_id);
  }
  if (const auto self = own_process_mark(); play_time_ && self) play_time_->release_start(game_id, *self);
}

void ProcessSupervisor::publish_state(const GameProcessState& state) const {
  auto emitted = events_ ? events_->emit(event_names::game_process_state, state.to_json()) : Status{};
  if (!emitted) std::fprintf(stderr, "%s\n", fmt::format("[process] failed to emit event: {}", emitted.error().message()).c_str());
}

void ProcessSupervisor::start_monitor(MonitorContext context) {
  // The context is moved out only once the thread runs, so if creating the thread throws, it is
  // still whole for the catch block.
  auto shared = std::make_shared<MonitorContext>(std::move(context));
  try {
    std::thread([self = shared_from_this(), shared] { self->watch(std::move(*shared)); }).detach();
  } catch (const std::system_error& e) {
    // Without a thread there is no watch: tidy up now and say why the end will not be reported.
    finish(*shared, std::unexpected(std::string(e.what())));
  }
}

// started_unix is both the start recorded here and the key by which finish later finds the run.
void ProcessSupervisor::watch(MonitorContext context) {
  // Play-time writes never fail a game's watch.
  if (play_time_) (void)play_time_->begin(context.game_id, context.started_unix, mark_process(context.process->pid()));
  auto ended = context.process->wait();
  finish(context, ended);
}

void ProcessSupervisor::note_unwatched_start(const std::string& game_id, uint32_t pid) const {
  // No watch follows, so the run stays open for settle or a later begin to deal with.
  if (play_time_) (void)play_time_->begin(game_id, unix_now(), mark_process(pid));
}

void ProcessSupervisor::follow_open_runs() {
  if (!play_time_) return;
  auto running = play_time_->settle(unix_now());
  if (!running) return;
  for (auto& open : *running) {
    // settle returns only runs with a process mark, so the dereference in the thread holds. The
    // length comes from the wall clock, the only start a run records: 1000 to 1600 gives 600, and
    // a clock set back before the start gives 0.
    try {
      std::thread([log = play_time_, game_id = open.first, run = open.second] {
        wait_until_ended(*run.process);
        const uint64_t now = unix_now();
        (void)log->finish(game_id, run.started_at, now > run.started_at ? now - run.started_at : 0);
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread the run stays open; the next start looks at it again.
    }
  }
}

void ProcessSupervisor::note_quit() const {
  // The fresh sighting lets the next settle count up to this moment if the game ends while no
  // launcher runs.
  if (play_time_) (void)play_time_->see_running(unix_now());
}

void ProcessSupervisor::finish(MonitorContext& context, const std::expected<GameExit, std::string>& ended) {
  const auto runtime = std::chrono::steady_clock::now() - context.started;
  const auto runtime_secs = static_cast<uint64_t>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(runtime).count()));
  // Counted before the game is let go: a launch of it in the meantime would open a new run, and this one
  // would no longer be the open run that it closes.
  if (play_time_) (void)play_time_->finish(context.game_id, context.started_unix, runtime_secs);
  unregister(context.game_id);
  remove_session_files(context.session_files);
  if (context.minimized_window) context.minimized_window->restore_main();
  if (context.publish_presence) context.publish_presence(IdleActivity{context.display_name, std::nullopt});

  if (!ended) {
    publish_state(GameProcessState::error(context.game_id, fmt::format("Process monitoring error: {}", ended.error())));
    return;
  }
  const auto verdict = classify_end(*ended, runtime_secs);
  if (verdict.crashed) {
    const auto crashed = GameProcessState::crashed(context.game_id, ended->exit_code, runtime_secs, verdict.summary,
                                                   crash_log_tail(context.game_folder, context.layout, ended->crash_report));
    if (crash_folder_) (void)save_last_crash(*crash_folder_, crashed, unix_now());  // for the support file only
    publish_state(crashed);
  }
  publish_state(GameProcessState::exited(context.game_id, ended->exit_code, runtime_secs));
}

}  // namespace kivo
