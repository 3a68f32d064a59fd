#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/user_profile.hpp"
#include "common/json.hpp"

namespace kivo {

// Who the game is told the player is. Without a session user the name is "KivoPlayer".
struct IdentityValues {
  std::string user_name;
  std::optional<uint64_t> numeric_id;  // the game's survivorId, else the account id
  std::string aid;                     // the account number text
};

IdentityValues identity_values(const std::optional<UserProfile>& user);

// The account number derived from a name when the account has no number: djb2 over the UTF-8 bytes,
// folded into 1,000,000 .. 8,999,999.
std::string account_number_for_name(std::string_view name);

// The identity object the game reads; keys in byte order.
Json launch_identity_json(const IdentityValues& identity, std::string_view token, uint64_t issued_at);

}  // namespace kivo
