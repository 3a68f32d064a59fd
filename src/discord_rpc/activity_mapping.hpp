#pragma once
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "discord_rpc/presence_activity.hpp"

namespace kivo {

// The activity object Discord receives for `activity`: name, details, state, timestamps, assets and
// type 0 ("playing"). `launcher_start` stamps the idle activity, `now` the others that carry no time.
Json discord_activity_for(const PresenceActivity& activity, uint64_t launcher_start, uint64_t now);

// The trimmed app_id of an in-game activity when it is not blank; otherwise `default_app_id`.
std::string desired_app_id(const PresenceActivity& activity, const std::string& default_app_id);

// "Failed to set idle activity: " and its patching and in-game forms.
std::string send_failure_prefix(const PresenceActivity& activity);

}  // namespace kivo
