#include "process/play_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/exclusive_lock.hpp"
#include "common/file_io.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Far more than any number of games needs; a larger file is not one the launcher wrote.
constexpr size_t kMaxFileBytes = 1u << 20;

std::optional<uint64_t> unsigned_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : exact_unsigned(*it);
}

// A total read from the file may be anything up to the largest number: it stays there rather than wrap.
uint64_t add_seconds(uint64_t total, uint64_t seconds) {
  return seconds > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + seconds;
}

// "pid" and "processStart" of an object; nothing when either is missing or unusable.
std::optional<ProcessMark> mark_from_json(const Json& object) {
  auto pid = unsigned_member(object, "pid");
  auto start = object.find("processStart");
  if (pid && *pid > 0 && *pid <= std::numeric_limits<uint32_t>::max() && start != object.end() && start->is_string())
    return ProcessMark{static_cast<uint32_t>(*pid), start->get<std::string>()};
  return std::nullopt;
}

void mark_to_json(const ProcessMark& mark, Json& object) {
  object["pid"] = mark.pid;
  object["processStart"] = mark.start;
}

std::optional<OpenRun> run_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto started = unsigned_member(value, "startedAt");
  auto seen = unsigned_member(value, "seenAt");
  if (!started || !seen) return std::nullopt;
  return OpenRun{*started, std::max(*started, *seen), mark_from_json(value)};
}

Json run_to_json(const OpenRun& run) {
  Json out = Json::object();
  out["startedAt"] = run.started_at;
  out["seenAt"] = run.seen_at;
  if (run.process) mark_to_json(*run.process, out);
  return out;
}

// The file's state as last read: what it holds, and whether an existing file failed to read whole.
struct FileState {
  PlayTimes times;
  bool damaged = false;
};

FileState read_state(const fs::path& file) {
  auto text = read_small_file(file, kMaxFileBytes);
  // Anything but a missing file or a small regular one (a link, a FIFO, a device, a huge file) is damage.
  if (!text) return {{}, !is_missing_file(text.error())};
  if (text->empty()) return {};
  bool whole = true;
  auto times = play_times_from_json(parse_json(*text), &whole);
  if (!times) return {{}, true};
  return {std::move(*times), !whole};
}

}  // namespace

Json play_times_to_json(const PlayTimes& times) {
  Json games = Json::object();
  for (const auto& [id, time] : times) {
    Json game = Json::object();
    game["totalSeconds"] = time.total_seconds;
    game["lastStartedAt"] = time.last_started_at ? Json(*time.last_started_at) : Json(nullptr);
    if (time.run) game["run"] = run_to_json(*time.run);
    if (time.starting) mark_to_json(*time.starting, game["startingBy"] = Json::object());
    games[id] = std::move(game);
  }
  return Json{{"games", std::move(games)}};
}

std::optional<PlayTimes> play_times_from_json(const Json& value, bool* whole) {
  if (whole) *whole = true;
  if (!value.is_object()) return std::nullopt;
  auto games = value.find("games");
  if (games == value.end() || !games->is_object()) return std::nullopt;
  PlayTimes out;
  bool dropped = false;
  for (const auto& [id, game] : games->items()) {
    auto total = game.is_object() ? unsigned_member(game, "totalSeconds") : std::nullopt;
    if (!total) {
      dropped = true;
      continue;
    }
    PlayTime time{*total, unsigned_member(game, "lastStartedAt"), std::nullopt, std::nullopt};
    if (auto last = game.find("lastStartedAt"); last != game.end() && !last->is_null() && !time.last_started_at)
      dropped = true;
    if (auto run = game.find("run"); run != game.end()) {
      time.run = run_from_json(*run);
      dropped = dropped || !time.run;
    }
    if (auto starting = game.find("startingBy"); starting != game.end()) {
      time.starting = starting->is_object() ? mark_from_json(*starting) : std::nullopt;
      dropped = dropped || !time.starting;
    }
    out[id] = std::move(time);
  }
  if (whole) *whole = !dropped;
  return out;
}

uint64_t played_seconds(const PlayTime& time, uint64_t now, const AliveCheck& alive) {
  if (!time.run) return time.total_seconds;
  const auto& run = *time.run;
  const uint64_t until = run.process && alive(*run.process) ? std::max(now, run.seen_at) : run.seen_at;
  return add_seconds(time.total_seconds, until - run.started_at);
}

bool held_elsewhere(const PlayTime& time, const std::optional<ProcessMark>& self, const AliveCheck& alive) {
  if (time.starting && time.starting != self && alive(*time.starting)) return true;
  return time.run && time.run->process && alive(*time.run->process);
}

PlayTimes PlayTimeLog::read() const {
  if (!folder_) return {};
  return read_state(*folder_ / "play_time.json").times;
}

PlayTimeLog::Played PlayTimeLog::played(std::string_view game_id, uint64_t now) const {
  const auto times = read();
  auto it = times.find(game_id);
  if (it == times.end()) return {};
  return {played_seconds(it->second, now, alive_), it->second.last_started_at};
}

Status PlayTimeLog::change(const std::function<void(PlayTimes&)>& edit) {
  if (!folder_) return {};
  std::error_code ec;
  fs::create_directories(*folder_, ec);
  if (ec) return fail(LauncherError::io(ec));
  const fs::path file = *folder_ / "play_time.json";
  // Without a lock file (none can be made) the change goes ahead unlocked.
  ExclusiveLock others_wait(::open((*folder_ / "play_time.lock").c_str(),
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  auto state = read_state(file);
  // What did not read is kept for a person to look at; what did is carried on.
  if (state.damaged) fs::rename(file, *folder_ / "play_time.damaged.json", ec);
  edit(state.times);
  return replace_file_atomically(file, json_text(play_times_to_json(state.times), 2));
}

bool PlayTimeLog::is_held_elsewhere(std::string_view game_id, const std::optional<ProcessMark>& self) const {
  const auto times = read();
  auto it = times.find(game_id);
  return it != times.end() && held_elsewhere(it->second, self, alive_);
}

bool PlayTimeLog::hold_for_start(const std::string& game_id, const ProcessMark& self) {
  bool held = true;
  (void)change([&](PlayTimes& times) {
    auto& time = times[game_id];
    held = !held_elsewhere(time, self, alive_);
    if (held) time.starting = self;
  });
  return held;
}

void PlayTimeLog::release_start(const std::string& game_id, const ProcessMark& self) {
  auto held_by_self = [&](const PlayTimes& times) {
    auto it = times.find(game_id);
    return it != times.end() && it->second.starting == self;
  };
  // Most releases follow a run that began, which let go already: only then is the file rewritten.
  if (!held_by_self(read())) return;
  (void)change([&](PlayTimes& times) {
    if (held_by_self(times)) times[game_id].starting.reset();
  });
}

Status PlayTimeLog::begin(const std::string& game_id, uint64_t now, std::optional<ProcessMark> process) {
  return change([&](PlayTimes& times) {
    auto& time = times[game_id];
    time.total_seconds = played_seconds(time, now, alive_);
    time.last_started_at = now;
    time.run = OpenRun{now, now, std::move(process)};
    time.starting.reset();
  });
}

Status PlayTimeLog::finish(const std::string& game_id, uint64_t started_at, uint64_t seconds) {
  return change([&](PlayTimes& times) {
    auto it = times.find(game_id);
    if (it == times.end() || !it->second.run || it->second.run->started_at != started_at) return;
    it->second.total_seconds = add_seconds(it->second.total_seconds, seconds);
    it->second.run.reset();
  });
}

Result<std::vector<std::pair<std::string, OpenRun>>> PlayTimeLog::settle(uint64_t now) {
  return look_at_open_runs(now, true);
}

Status PlayTimeLog::see_running(uint64_t now) {
  auto seen = look_at_open_runs(now, false);
  if (!seen) return fail(seen.error());
  return {};
}

Result<std::vector<std::pair<std::string, OpenRun>>> PlayTimeLog::look_at_open_runs(uint64_t now, bool close_ended) {
  std::vector<std::pair<std::string, OpenRun>> running;
  // Most starts find nothing open: only a file with an open run is rewritten.
  const auto before = read();
  if (std::none_of(before.begin(), before.end(), [](const auto& entry) { return entry.second.run.has_value(); }))
    return running;
  auto changed = change([&](PlayTimes& times) {
    running.clear();
    for (auto& [id, time] : times) {
      if (!time.run) continue;
      auto& run = *time.run;
      if (run.process && alive_(*run.process)) {
        run.seen_at = std::max(run.seen_at, now);
        running.emplace_back(id, run);
      } else if (close_ended) {
        time.total_seconds = add_seconds(time.total_seconds, run.seen_at - run.started_at);
        time.run.reset();
      }
    }
  });
  if (!changed) return fail(changed.error());
  return running;
}

}  // namespace kivo
