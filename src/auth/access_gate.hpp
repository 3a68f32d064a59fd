#pragma once
#include <string>
#include <string_view>

#include "auth/user_profile.hpp"

namespace kivo {

// Whether the account may use the launcher: admins, testers, staff roles and approved Tester requests.
// The access `mode` is deliberately never consulted.
bool has_tester_access(const UserProfile& profile);

// What a refused player is told, chosen by the state of their Tester request. `web_host` is the game
// service's host as shown to people (the service origin without its scheme).
std::string access_denied_message(const UserProfile& profile, std::string_view web_host);

}  // namespace kivo
