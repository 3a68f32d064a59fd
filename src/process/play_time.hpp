#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "platform/process_mark.hpp"

namespace kivo {

// A run of a game that has begun and whose end no launcher has counted yet.
struct OpenRun {
  uint64_t started_at = 0;  // seconds since 1970
  uint64_t seen_at = 0;     // the last moment a launcher knew the game still ran
  std::optional<ProcessMark> process;  // nothing when the started process could not be told apart
};

struct PlayTime {
  uint64_t total_seconds = 0;  // every counted run
  std::optional<uint64_t> last_started_at;
  std::optional<OpenRun> run;
  std::optional<ProcessMark> starting;  // the launcher that is starting the game, until its run begins
};

using PlayTimes = std::map<std::string, PlayTime, std::less<>>;
using AliveCheck = std::function<bool(const ProcessMark&)>;

// The file's JSON form. Reading keeps every game whose total reads and drops only what does not (a
// game without a total, a damaged open run or last start; `whole` then says false); nothing when the
// document is not a play-time document at all.
Json play_times_to_json(const PlayTimes& times);
std::optional<PlayTimes> play_times_from_json(const Json& value, bool* whole = nullptr);

// The seconds played: the total, plus the open run up to now while its process still runs, or up to its
// last sighting once it does not.
uint64_t played_seconds(const PlayTime& time, uint64_t now, const AliveCheck& alive);

// Whether a launcher other than `self` holds the game: one is starting it, or a run of it is open whose
// process still runs.
bool held_elsewhere(const PlayTime& time, const std::optional<ProcessMark>& self, const AliveCheck& alive);

// "play_time.json" in the launcher's local data folder: the run times of every game, added up, and the
// games that a launcher is starting or watching, so that no two launcher programs start one game. Every
// change reads the file, changes it and replaces it atomically, under a lock ("play_time.lock") that the
// launcher's programs take in turn, so the window and kivoctl never lose each other's runs. A file that
// does not read whole is healed: a copy is kept beside it as "play_time.damaged.json" and what did read
// (nothing, when the document is not play times at all) is carried on in a new file.
// Thread contract: any thread; each call does small file work.
class PlayTimeLog {
 public:
  // Without a folder (no data folder can be named) nothing is kept and every change succeeds. `alive`
  // tells whether a run's process still runs (tests hand in their own).
  explicit PlayTimeLog(std::optional<std::filesystem::path> folder, AliveCheck alive = process_alive)
      : folder_(std::move(folder)), alive_(std::move(alive)) {}

  PlayTimes read() const;
  // played_seconds of one game and its last start (0 and nothing for a game never played).
  struct Played {
    uint64_t seconds = 0;
    std::optional<uint64_t> last_started_at;
  };
  Played played(std::string_view game_id, uint64_t now) const;
  // Whether the game is held by a launcher other than `self` (held_elsewhere).
  bool is_held_elsewhere(std::string_view game_id, const std::optional<ProcessMark>& self) const;
  // Holds the game for `self`, which is about to start it: false when it is held elsewhere. Checked and
  // written under the lock, so of two launcher programs starting one game, one holds it. Without a
  // folder that can be written, nothing is held and nothing refused.
  bool hold_for_start(const std::string& game_id, const ProcessMark& self);
  // Lets go of the game when the start of `self` did not happen.
  void release_start(const std::string& game_id, const ProcessMark& self);
  // A run begins at `now`: the game's last start, and its open run carried by `process`; the launcher
  // starting it holds it no longer. A run of the game still open (started by an earlier launcher and not
  // seen to end) is counted up to now first.
  Status begin(const std::string& game_id, uint64_t now, std::optional<ProcessMark> process);
  // The run begun at `started_at` ended after `seconds`, which join the total. A run that another launcher
  // already counted (it is no longer open) is not counted again.
  Status finish(const std::string& game_id, uint64_t started_at, uint64_t seconds);
  // Looks at every open run: one whose process still runs is seen now and returned (its end is still to be
  // watched); one that has ended is counted up to its last sighting and closed.
  Result<std::vector<std::pair<std::string, OpenRun>>> settle(uint64_t now);
  // Every open run whose process still runs is seen now; the others are left to whoever watches them.
  Status see_running(uint64_t now);

 private:
  Status change(const std::function<void(PlayTimes&)>& edit);
  // The open runs whose process still runs, seen now; with `close_ended`, the others counted and closed.
  Result<std::vector<std::pair<std::string, OpenRun>>> look_at_open_runs(uint64_t now, bool close_ended);

  std::optional<std::filesystem::path> folder_;
  AliveCheck alive_;
};

}  // namespace kivo
