/*
 * Walks the batch once, overwriting the payload of an open progress run and closing every run at a
 * state event.
 */
#include "gui/event_coalescing.hpp"

#include <map>
#include <utility>

#include "core/event_names.hpp"

namespace kivo {
namespace {

bool is_progress(const std::string& name) {
  return name == event_names::download_progress || name == event_names::verify_progress ||
         name == event_names::unpack_progress;
}

std::string game_of(const Json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("game_id");
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

std::vector<QueuedEvent> coalesce_progress(std::vector<QueuedEvent> batch) {
  std::vector<QueuedEvent> out;
  out.reserve(batch.size());
  // (name, game) → index in `out` of the run's slot; a state event ends every run.
  std::map<std::pair<std::string, std::string>, size_t> open_runs;
  for (auto& event : batch) {
    if (!is_progress(event.name)) {
      // Runs of all games end here, or a later payload would land ahead of this event: progress
      // 10, 20, state, 30 leaves 20, state, 30.
      open_runs.clear();
      out.push_back(std::move(event));
      continue;
    }
    auto key = std::make_pair(event.name, game_of(event.payload));
    if (auto it = open_runs.find(key); it != open_runs.end()) {
      out[it->second].payload = std::move(event.payload);
      continue;
    }
    // The index is taken before the push, while out.size() is still the slot this event will fill.
    open_runs.emplace(std::move(key), out.size());
    out.push_back(std::move(event));
  }
  return out;
}

}  // namespace kivo
