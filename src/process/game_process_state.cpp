/*
 * Builds the events that report a game's course, from starting to its end or a failure. Each
 * factory pairs a type name with the payload that belongs to it, and to_json wraps the two into
 * one object. Payload keys are assigned in the order they are to appear, so the order of the lines
 * matters.
 */
#include "process/game_process_state.hpp"

namespace kivo {
namespace {

Json ended_payload(const std::string& game_id, std::optional<int32_t> exit_code, uint64_t runtime_secs) {
  Json payload = Json::object();
  payload["game_id"] = game_id;
  // The key stays present as null when the game ended without an exit code, for example by a
  // signal.
  payload["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  payload["runtime_secs"] = runtime_secs;
  return payload;
}

}  // namespace

GameProcessState GameProcessState::starting(const std::string& game_id) {
  return {"game_starting", Json::object({{"game_id", game_id}})};
}

GameProcessState GameProcessState::running(const std::string& game_id, uint32_t pid) {
  Json payload = Json::object();
  payload["game_id"] = game_id;
  payload["pid"] = pid;
  return {"game_running", std::move(payload)};
}

GameProcessState GameProcessState::exited(const std::string& game_id, std::optional<int32_t> exit_code,
                                          uint64_t runtime_secs) {
  return {"game_exited", ended_payload(game_id, exit_code, runtime_secs)};
}

GameProcessState GameProcessState::crashed(const std::string& game_id, std::optional<int32_t> exit_code,
                                           uint64_t runtime_secs, const std::string& summary,
                                           const std::string& log_tail) {
  // A crash payload is the exited payload with two keys appended, so both kinds share their first
  // three.
  Json payload = ended_payload(game_id, exit_code, runtime_secs);
  payload["summary"] = summary;
  payload["log_tail"] = log_tail;
  return {"game_crashed", std::move(payload)};
}

GameProcessState GameProcessState::error(const std::string& game_id, const std::string& error) {
  Json payload = Json::object();
  payload["game_id"] = game_id;
  payload["error"] = error;
  return {"game_error", std::move(payload)};
}

Json GameProcessState::to_json() const {
  Json out = Json::object();
  out["type"] = type;
  out["payload"] = payload;
  return out;
}

}  // namespace kivo
