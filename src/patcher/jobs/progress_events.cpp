#include "patcher/jobs/progress_events.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/app_context.hpp"
#include "core/event_sink.hpp"
#include "patcher/jobs/job_reporter.hpp"

namespace kivo {
namespace {

// Null keeps "unknown" apart from a real 0 in the payload.
Json optional_number(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string_view phase_text(PatchPhase phase) {
  switch (phase) {
    case PatchPhase::Downloading: return "downloading";
    case PatchPhase::Paused: return "paused";
    case PatchPhase::Waiting: return "waiting";
    case PatchPhase::Verifying: return "verifying";
    case PatchPhase::Unpacking: return "unpacking";
    case PatchPhase::Finalizing: return "finalizing";
    case PatchPhase::Moving: return "moving";
    case PatchPhase::Done: return "done";
    case PatchPhase::Cancelled: return "cancelled";
    case PatchPhase::Failed: return "failed";
  }
  return "failed";
}

// For 3 of 4 bytes this gives 75.0; 150 of 100 would give 150.0 and is cut to 100.0.
double percent_of(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return p > 100.0 ? 100.0 : p;
}

void emit_patch_state(const AppContext* app, std::string_view game_id, PatchPhase phase, std::optional<std::string> error) {
  if (app) JobReporter::of(*app, game_id).phase(phase, std::move(error));
}

void report_job_end(const AppContext* app, std::string_view game_id, const LauncherError& error) {
  if (app) JobReporter::of(*app, game_id).end(error);
}

JobReporter JobReporter::of(const AppContext& app, std::string_view game_id) {
  return JobReporter(app.events, std::string(game_id), app.tuning);
}

void JobReporter::emit(std::string_view event, const Json& payload) const {
  if (!events_) return;
  if (auto sent = events_->emit(event, payload); !sent)
    std::fprintf(stderr, "%s\n", fmt::format("[patcher] failed to emit {}: {}", event, sent.error().message()).c_str());
}

void JobReporter::phase(PatchPhase phase, std::optional<std::string> error) const {
  Json p = Json::object();
  p["game_id"] = game_id_;
  p["phase"] = phase_text(phase);
  p["error"] = error ? Json(*error) : Json(nullptr);
  emit(event_names::patch_state, p);
}

void JobReporter::end(const LauncherError& error) const {
  if (error.is(ErrorKind::Cancelled)) return phase(PatchPhase::Cancelled);
  phase(PatchPhase::Failed, error.message());
}

void JobReporter::verify_progress(VerifyProgress v) const {
  Json p = Json::object();
  p["game_id"] = game_id_;
  p["bytes_hashed"] = v.bytes_hashed;
  p["total_bytes"] = v.total_bytes;
  p["percentage"] = v.percentage;
  p["files_done"] = v.files_done;
  p["files_total"] = v.files_total;
  p["current_file"] = v.current_file;
  emit(event_names::verify_progress, p);
}

void JobReporter::unpack_progress(UnpackProgress u) const {
  Json p = Json::object();
  p["game_id"] = game_id_;
  p["files_done"] = u.files_done;
  p["files_total"] = u.files_total;
  p["bytes_done"] = u.bytes_done;
  p["bytes_total"] = u.bytes_total;
  p["percentage"] = u.percentage;
  p["current_file"] = u.current_file;
  emit(event_names::unpack_progress, p);
}

void JobReporter::download_progress(DownloadProgress d) const {
  Json p = Json::object();
  p["game_id"] = game_id_;
  p["bytes_downloaded"] = d.bytes_downloaded;
  p["total_bytes"] = optional_number(d.total_bytes);
  p["percentage"] = d.percentage;
  p["speed_mbps"] = d.speed_mbps;
  p["eta_secs"] = optional_number(d.eta_secs);
  emit(event_names::download_progress, p);
}

bool ProgressThrottle::allow() {
  auto now = std::chrono::steady_clock::now();
  // A refused call leaves `last_` alone, so the interval runs from the last allowed one: at 100
  // ms, calls at 0, 60 and 110 give yes, no, yes. `last_` has no lock, so one loop should own the
  // throttle.
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace kivo
