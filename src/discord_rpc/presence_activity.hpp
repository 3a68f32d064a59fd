/*
 * Holds the data passed between JSON and the presence worker: one struct for each kind of
 * activity, joined in a variant, and the status reported back. Optional members may be absent or
 * null in the JSON.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

struct IdleActivity {
  std::optional<std::string> game_title;
  std::optional<std::string> large_image_key;
};

struct PatchingActivity {
  std::string game_title;
  std::string phase;
  std::optional<uint64_t> percentage;
};

struct InGameActivity {
  std::string game_title;
  std::string status;
  std::optional<std::string> details;
  std::optional<std::string> app_id;
  std::optional<std::string> large_image_key;
  std::optional<std::string> small_image_key;
  std::optional<uint64_t> start_timestamp;
};

// What the presence shows; JSON: {"mode": "idle" | "patching" | "in_game", ...the variant's fields}.
using PresenceActivity = std::variant<IdleActivity, PatchingActivity, InGameActivity>;

// Members that the chosen mode does not use are ignored.
Result<PresenceActivity> presence_activity_from_json(const Json& value);

struct DiscordStatus {
  bool connected = false;
  std::string app_id;
  // Stays set after a failure until a later publication or reconnection succeeds; a successful
  // clear leaves it as it is.
  std::optional<std::string> last_error;
};

Json discord_status_to_json(const DiscordStatus& status);

}  // namespace kivo
