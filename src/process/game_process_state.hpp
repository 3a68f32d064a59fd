/*
 * Describes one state event of a game as a type name and a JSON payload, made by static factories
 * so that the two match.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace kivo {

// One "game-process-state" event: {"type": ..., "payload": {...}}, payload keys in their fixed order.
struct GameProcessState {
  // One of game_starting, game_running, game_exited, game_crashed or game_error when a factory
  // made the event.
  std::string type;
  Json payload;

  static GameProcessState starting(const std::string& game_id);
  static GameProcessState running(const std::string& game_id, uint32_t pid);
  static GameProcessState exited(const std::string& game_id, std::optional<int32_t> exit_code, uint64_t runtime_secs);
  static GameProcessState crashed(const std::string& game_id, std::optional<int32_t> exit_code,
                                  uint64_t runtime_secs, const std::string& summary, const std::string& log_tail);
  static GameProcessState error(const std::string& game_id, const std::string& error);

  Json to_json() const;
};

}  // namespace kivo
