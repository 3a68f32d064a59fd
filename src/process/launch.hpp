#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "core/launcher_error.hpp"

namespace kivo {

struct LaunchRequest {
  std::string game_id;
  std::optional<std::string> install_path;    // overrides the install search when not blank
  std::optional<std::string> session_token;   // overrides the session's token when not blank
  std::optional<std::string> server_address;  // handed to the game as -server=
  // Where the settings ask for the sandbox and it cannot start here, the player may let the game start
  // without it; otherwise such a launch fails.
  bool allow_unsandboxed = false;
};

// Starts an installed game with the signed-in identity, registers it with the supervisor, publishes the
// in-game presence and applies the launch behaviour. Returns the game's process id.
Result<uint32_t> launch_game(AppContext& app, const LaunchRequest& request);

// The name shown for a game in the presence.
std::string display_name_for(const std::string& game_id, const std::optional<std::string>& catalogue_name);

}  // namespace kivo
