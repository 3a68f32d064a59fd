#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "core/launcher_error.hpp"
#include "discord_rpc/presence_activity.hpp"
#include "platform/game_starter.hpp"
#include "patcher/install/game_layout.hpp"
#include "platform/window_control.hpp"
#include "process/game_process_state.hpp"
#include "process/play_time.hpp"

namespace kivo {

struct RunningGame {
  std::string game_id;
  uint32_t pid = 0;
};

// What the launch hands to the watch of one started game.
struct MonitorContext {
  std::string game_id;
  std::string display_name;
  std::filesystem::path game_folder;
  GameLayout layout;  // names the logs a crash report shows
  std::unique_ptr<GameProcess> process;
  std::chrono::steady_clock::time_point started;
  uint64_t started_unix = 0;  // the same instant in seconds since 1970, for the play time
  std::shared_ptr<WindowControl> minimized_window;  // restored at the end; null when the launch left it alone
  std::function<void(PresenceActivity)> publish_presence;  // empty without a presence manager
  std::vector<std::filesystem::path> session_files;
};

// The games the launcher started and that still run, and one watch per started game. Thread contract:
// every member may be called from any thread; the lock guards only single map operations.
class ProcessSupervisor : public std::enable_shared_from_this<ProcessSupervisor> {
 public:
  // `play_time` (may be null) adds up every watched run; the last crash of each game is kept in
  // `crash_folder` when there is one (see process/crash_record.hpp).
  explicit ProcessSupervisor(std::shared_ptr<EventSink> events, std::shared_ptr<PlayTimeLog> play_time = nullptr,
                             std::optional<std::filesystem::path> crash_folder = std::nullopt)
      : events_(std::move(events)), play_time_(std::move(play_time)), crash_folder_(std::move(crash_folder)) {}

  bool is_running(std::string_view game_id) const;
  // Whether another launcher program is starting the game or runs it (the play-time file says so).
  bool runs_elsewhere(std::string_view game_id) const;
  // Conflict "An instance of '{}' is already running." when the game is already tracked, here or by
  // another launcher program. A launch registers its game before starting it, with the process id 0
  // until set_pid.
  Status register_game(const std::string& game_id, uint32_t pid);
  void set_pid(const std::string& game_id, uint32_t pid);
  // Forgets a game (its start failed, or its watch has ended).
  void unregister(const std::string& game_id);
  std::vector<RunningGame> running_games() const;

  // Starts the watch on a thread of its own (the wait blocks it until the game ends) and returns at once.
  // The watch keeps this supervisor alive until it has tidied up.
  void start_monitor(MonitorContext context);

  // Emits "game-process-state"; an emit failure is written to standard error only.
  void publish_state(const GameProcessState& state) const;

  // Play time of games whose end this launcher may not see. A game started without a watch (the launcher
  // exits as it starts) is recorded as begun; at start-up, runs that an earlier launcher left open are
  // counted up to their last sighting when their game has ended, and watched to their end when it still
  // runs (on threads of their own); as the launcher quits, the runs still open are seen running now.
  void note_unwatched_start(const std::string& game_id, uint32_t pid) const;
  void follow_open_runs();
  void note_quit() const;

 private:
  void watch(MonitorContext context);
  void finish(MonitorContext& context, const std::expected<GameExit, std::string>& ended);

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<PlayTimeLog> play_time_;
  std::optional<std::filesystem::path> crash_folder_;
  mutable std::mutex mutex_;
  std::map<std::string, RunningGame, std::less<>> games_;
};

}  // namespace kivo
