/*
 * Derives the name, number and account text a game is given for a player, and puts them with the
 * token into the identity object. The text is the number when the profile has one, else it is
 * computed from the name, so the same name gives the same text.
 */
#include "process/launch_identity.hpp"

namespace kivo {

IdentityValues identity_values(const std::optional<UserProfile>& user) {
  IdentityValues values;
  values.user_name = user ? user->username : "KivoPlayer";
  if (user && user->game && user->game->survivor_id)
    values.numeric_id = user->game->survivor_id;
  else if (user && user->id)
    values.numeric_id = user->id;
  values.aid = values.numeric_id ? std::to_string(*values.numeric_id) : account_number_for_name(values.user_name);
  return values;
}

std::string account_number_for_name(std::string_view name) {
  uint64_t hash = 5381;
  // The name "a" gives 5381 * 33 + 97 = 177670 and so "1177670"; for long names the hash wraps
  // around at 64 bits.
  for (unsigned char byte : name) hash = hash * 33 + byte;
  return std::to_string(hash % 8'000'000 + 1'000'000);
}

Json launch_identity_json(const IdentityValues& identity, std::string_view token, uint64_t issued_at) {
  Json out = Json::object();
  out["aid"] = identity.aid;
  out["chl_sdk_json"] = "{}";
  out["gas_token"] = std::string(token);
  out["issuedAt"] = issued_at;
  out["sdkuid"] = identity.user_name;
  // Stays null without a number, even though aid then holds the text derived from the name.
  out["survivorId"] = identity.numeric_id ? Json(*identity.numeric_id) : Json(nullptr);
  out["username"] = identity.user_name;
  return out;
}

}  // namespace kivo
