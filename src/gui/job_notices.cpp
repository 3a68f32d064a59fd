/*
 * Turns a core event into at most one notice for the desktop. Crashes are judged from the one
 * event alone, while patch states are followed per game under a mutex, because the closing event
 * does not say whether the job changed files.
 */
#include "gui/job_notices.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/event_names.hpp"

namespace kivo {
namespace {

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Notice> JobNotices::on_event(std::string_view event, const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (event == event_names::patch_state) return on_patch_state(payload);
  if (event != event_names::game_process_state || text_of(payload, "type") != "game_crashed") return std::nullopt;
  const auto& details = payload.value("payload", Json::object());
  const auto game_id = text_of(details, "game_id");
  if (game_id.empty()) return std::nullopt;
  return Notice{game_id, fmt::format("{} crashed. Open Kivo Client to see why.", name_of_(game_id)), true};
}

std::optional<Notice> JobNotices::on_patch_state(const Json& payload) {
  const auto game_id = text_of(payload, "game_id");
  const auto phase = text_of(payload, "phase");
  if (game_id.empty()) return std::nullopt;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (phase == "downloading" || phase == "paused" || phase == "unpacking" || phase == "finalizing") {
      // Remembered until the job ends: "downloading" then "done" gives a notice, a lone "done"
      // gives none.
      changed_files_[game_id] = true;
      return std::nullopt;
    }
    if (phase != "done" && phase != "failed" && phase != "cancelled") return std::nullopt;
    auto it = changed_files_.find(game_id);
    changed = it != changed_files_.end();
    // Forgotten on failure and cancellation too, or a later job that only verified would be
    // announced as ready to play.
    if (changed) changed_files_.erase(it);
  }
  // The name is looked up after the lock is released, so a slow callback does not hold up events
  // from other threads.
  const auto name = name_of_(game_id);
  if (phase == "done" && changed) return Notice{game_id, fmt::format("{} is ready to play.", name)};
  if (phase != "failed") return std::nullopt;
  auto error = text_of(payload, "error");
  std::replace(error.begin(), error.end(), '\n', ' ');  // one line
  if (error.empty()) return Notice{game_id, fmt::format("{} could not be updated.", name)};
  return Notice{game_id, fmt::format("{} could not be updated: {}", name, error)};
}

}  // namespace kivo
