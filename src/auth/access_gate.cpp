/*
 * Decides from a user profile whether a player is let in and, if not, which message they see. Any
 * single match among the flags, the role, the beta state and the access record is enough to get
 * in. The message is chosen from the request state alone without repeating that decision, so ask
 * for it only after a refusal: an approved account would still get a denial text. Texts are
 * compared trimmed and without regard to ASCII case.
 */
#include "auth/access_gate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"

namespace kivo {
namespace {

bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

// Only the text is lowered, so the names must be given in lower case: " Admin " matches "admin".
bool lower_trimmed_is_one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> names) {
  if (!text) return false;
  auto value = to_lower_ascii(trim(*text));
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool trimmed_is_approved(const std::optional<std::string>& text) {
  return text && iequals_ascii(trim(*text), "approved");
}

bool access_grants(const UserAccess& access) {
  // The two texts are judged differently: "tester" or "open" grants access in beta, while raw_beta
  // grants it for "approved" alone.
  return is_true(access.can_play) || lower_trimmed_is_one_of(access.beta, {"approved", "admin", "open", "tester"}) ||
         trimmed_is_approved(access.raw_beta);
}

// The Tester request state: the access record's raw state first, then its own, then the account's.
std::string request_state(const UserProfile& profile) {
  const std::optional<std::string>* candidates[] = {
      profile.access ? &profile.access->raw_beta : nullptr,
      profile.access ? &profile.access->beta : nullptr,
      &profile.beta,
  };
  // The first state present decides, so a raw_beta of "Declined" gives "declined" even when beta
  // says "pending".
  for (const auto* candidate : candidates)
    if (candidate && *candidate) return to_lower_ascii(trim(**candidate));
  return "none";
}

}  // namespace

bool has_tester_access(const UserProfile& profile) {
  return is_true(profile.admin) || is_true(profile.is_tester) ||
         lower_trimmed_is_one_of(profile.role, {"admin", "staff", "tester", "testers"}) ||
         trimmed_is_approved(profile.beta) || (profile.access && access_grants(*profile.access));
}

std::string access_denied_message(const UserProfile& profile, std::string_view web_host) {
  auto state = request_state(profile);
  if (state == "declined")
    return fmt::format("Your Tester request was not approved for this wave. Visit {}/account to check your status.",
                       web_host);
  if (state == "pending")
    return fmt::format(
        "Your Tester request is still pending approval on {}. You can sign in once an admin approves your Tester role.",
        web_host);
  if (state == "revoked")
    return "Your Tester role has been revoked. Contact the team on Discord if you believe this is a mistake.";
  // Catches "none" and every state not named above.
  return fmt::format(
      "Access denied: Your account does not have the Tester role. Request Tester access at {}/account first.", web_host);
}

}  // namespace kivo
