/*
 * Folds launcher events into two records, the jobs by game id and the set of games being played,
 * and renders both as tooltip text. on_event() updates the record an event concerns,
 * lines_locked() rebuilds the whole text, and the result is returned only if it differs from the
 * last one. One mutex is held throughout, also while name_of_ runs, so that callback must not call
 * on_event() on the same object.
 */
#include "gui/tray_activity.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/event_names.hpp"

namespace kivo {
namespace {

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Clamps first, then rounds to the nearest whole number: 41.6 gives 42, 130 gives 100. A missing
// or non-numeric figure counts as 0.
int percent_of(const Json& payload) {
  auto it = payload.find("percentage");
  if (it == payload.end() || !it->is_number()) return 0;
  return static_cast<int>(std::lround(std::clamp(it->get<double>(), 0.0, 100.0)));
}

// The phase's verb as the page's progress card says it.
const char* verb_of(const std::string& phase) {
  if (phase == "downloading") return "Downloading";
  if (phase == "verifying") return "Verifying";
  if (phase == "unpacking") return "Unpacking";
  if (phase == "finalizing") return "Finalizing";
  return nullptr;
}

}  // namespace

std::optional<std::string> TrayActivity::on_event(std::string_view event, const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (event == event_names::game_process_state) {
    const auto type = text_of(payload, "type");
    const auto game_id = text_of(payload.value("payload", Json::object()), "game_id");
    if (game_id.empty()) return std::nullopt;
    if (type == "game_starting" || type == "game_running")
      playing_.insert(game_id);
    else
      playing_.erase(game_id);
  } else {
    const auto game_id = text_of(payload, "game_id");
    if (game_id.empty()) return std::nullopt;
    if (event == event_names::patch_state) {
      const auto phase = text_of(payload, "phase");
      if (phase == "done" || phase == "failed" || phase == "cancelled") {
        jobs_.erase(game_id);
      } else {
        // An unseen game gets a fresh job with an empty phase and 0 percent. Downloading at 42 and
        // then paused keeps 42; verifying after that starts again at 0.
        auto& job = jobs_[game_id];
        // A new stretch of work starts at nought; pausing and resuming a download keeps its figure.
        bool same_stretch = job.phase == phase || (job.phase == "downloading" && phase == "paused") ||
                            (job.phase == "paused" && phase == "downloading");
        job = {phase, same_stretch ? job.percent : 0};
      }
    } else if (event == event_names::download_progress) {
      jobs_[game_id] = {"downloading", percent_of(payload)};
    } else if (event == event_names::verify_progress || event == event_names::unpack_progress) {
      jobs_[game_id] = {event == event_names::verify_progress ? "verifying" : "unpacking", percent_of(payload)};
    } else {
      return std::nullopt;
    }
  }
  auto lines = lines_locked();
  // 42.1 and 42.4 both print as 42, so the second ends here. When the last line goes, the answer
  // is an empty string rather than nullopt.
  if (lines == shown_) return std::nullopt;
  shown_ = lines;
  return lines;
}

// The caller must hold mutex_. A phase with neither a branch nor a verb here stays in jobs_ but
// prints no line.
std::string TrayActivity::lines_locked() const {
  std::string lines;
  auto add = [&lines](const std::string& line) { lines += (lines.empty() ? "" : "\n") + line; };
  for (const auto& [game_id, job] : jobs_) {
    const auto name = name_of_(game_id);
    if (job.phase == "paused")
      add(fmt::format("{} paused \u00b7 {}%", name, job.percent));
    else if (job.phase == "finalizing")
      add(fmt::format("Finalizing {}", name));
    else if (const char* verb = verb_of(job.phase))
      add(fmt::format("{} {} \u00b7 {}%", verb, name, job.percent));
  }
  for (const auto& game_id : playing_) add(fmt::format("Playing {}", name_of_(game_id)));
  return lines;
}

}  // namespace kivo
