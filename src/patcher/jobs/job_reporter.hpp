#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/tuning.hpp"
#include "core/event_sink.hpp"
#include "patcher/jobs/progress_events.hpp"

namespace kivo {

struct AppContext;

// What a step of a job below the pipeline needs of the application: the events of its one job and game
// ("patch-state" and the progress events, with the game's id filled in), and the delays of its loops,
// scaled as the tests shrink them. One without a sink sends nothing and waits for nothing (a benchmark's,
// a tool's). Cheap to copy; callable from any thread, and emitting never fails the job (a failed emission
// writes "[patcher] failed to emit {}: {}" to standard error).
class JobReporter {
 public:
  JobReporter() = default;
  JobReporter(std::shared_ptr<EventSink> events, std::string game_id, Tuning tuning)
      : events_(std::move(events)), game_id_(std::move(game_id)), tuning_(tuning) {}
  // The reporter of `game_id`'s job in the application.
  static JobReporter of(const AppContext& app, std::string_view game_id);

  const std::string& game_id() const { return game_id_; }
  // Whether anyone is told: the pauses that pace a progress bar are only for someone who watches it.
  bool reports() const { return events_ != nullptr; }

  void phase(PatchPhase phase, std::optional<std::string> error = std::nullopt) const;
  // "cancelled" for a Cancelled error, else "failed" with the error's display text.
  void end(const LauncherError& error) const;
  void verify_progress(VerifyProgress progress) const;
  void unpack_progress(UnpackProgress progress) const;
  void download_progress(DownloadProgress progress) const;

  // A production delay as this run waits it.
  std::chrono::milliseconds scaled(std::chrono::milliseconds production) const { return tuning_.scaled(production); }
  // The 100 ms between two progress events of one loop.
  std::chrono::milliseconds progress_interval() const { return scaled(std::chrono::milliseconds(100)); }

 private:
  void emit(std::string_view event, const Json& payload) const;

  std::shared_ptr<EventSink> events_;
  std::string game_id_;
  Tuning tuning_;
};

}  // namespace kivo
