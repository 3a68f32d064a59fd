#pragma once
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo {

struct QueuedEvent {
  std::string name;
  Json payload;
};

// Shrinks a batch for the page: a run of progress events of one name and game with no state event
// emitted in between keeps only its newest payload, at the place of the run's first event, so it still
// arrives before every state event emitted after it. State events ("patch-state", "game-process-state")
// are never dropped or moved relative to each other.
std::vector<QueuedEvent> coalesce_progress(std::vector<QueuedEvent> batch);

}  // namespace kivo
