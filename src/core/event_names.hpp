#pragma once
#include <string_view>

namespace kivo {

// The fixed event names.
namespace event_names {
inline constexpr std::string_view patch_state = "patch-state";
inline constexpr std::string_view download_progress = "download-progress";
inline constexpr std::string_view verify_progress = "verify-progress";
inline constexpr std::string_view unpack_progress = "unpack-progress";
inline constexpr std::string_view game_process_state = "game-process-state";
// The connection as the page shows it (offline, metered, whether the automatic update waits).
inline constexpr std::string_view network_state = "network-state";
// The window asks the page to show a game's page (the player activated a desktop notification about it).
inline constexpr std::string_view show_game = "show-game";
}  // namespace event_names

}  // namespace kivo
