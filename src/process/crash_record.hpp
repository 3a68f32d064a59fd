#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "core/launcher_error.hpp"
#include "process/game_process_state.hpp"

namespace kivo {

// The last crash of each game as the crash dialog showed it, kept for the support file:
// "crashes/<game id>.json" in the launcher's local data folder, {"at": seconds since 1970, then the
// "game_crashed" payload}, replaced whole by the next crash of that game. Thread contract: any thread.
Status save_last_crash(const std::filesystem::path& local_folder, const GameProcessState& crashed, uint64_t at);
// Nothing when the game never crashed here, or the file does not read as such a record.
std::optional<Json> load_last_crash(const std::filesystem::path& local_folder, std::string_view game_id);

}  // namespace kivo
