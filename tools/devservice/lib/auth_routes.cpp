/*
 * Answers sign-in, registration and session requests and checks bearer tokens. Sign-in and
 * registration both end in session_answer(), which issues a token whose subject is the account id.
 * check_bearer() goes the other way, from the Authorization header through the verified subject
 * back to a stored account. Malformed bodies are parsed without exceptions and become 400 replies.
 */
#include <httplib.h>

#include <charconv>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "routes.hpp"

namespace kivo::devservice {
namespace {

// An absent header reads as an empty string and is refused like a wrong value.
bool from_client(const httplib::Request& req) { return req.get_header_value("X-Kivo-Client") == "1"; }

Reply not_from_client() { return message_reply(400, "This endpoint answers the Kivo Client only (X-Kivo-Client: 1)."); }

// The string members of a JSON object body; nothing when the body is not an object or a member is not a
// string.
std::optional<std::vector<std::string>> string_members(const std::string& body, std::initializer_list<const char*> keys) {
  // Values come back in the order of `keys`, and the callers index them by that position.
  auto doc = Json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  std::vector<std::string> values;
  for (const char* key : keys) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    values.push_back(it->get<std::string>());
  }
  return values;
}

// The id is written as decimal text, which check_bearer() parses back. With the default lifetime
// of 24 hours the expiry is now + 86400.
Reply session_answer(const ServiceState& state, const Account& account) {
  auto now = unix_now();
  auto token = state.tokens->issue(std::to_string(account.id), now,
                                   now + static_cast<uint64_t>(state.options.token_lifetime.count()));
  return json_reply(200, Json{{"token", token}, {"user", account_profile(account)}});
}

}  // namespace

// Tells a request without credentials (Absent) from one whose credentials fail (Refused).
// `account` may be null when only the verdict matters, and it is written only for Valid.
BearerCheck check_bearer(const ServiceState& state, const httplib::Request& req, std::optional<Account>* account) {
  if (!req.has_header("Authorization")) return BearerCheck::Absent;
  auto value = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (!value.starts_with(scheme)) return BearerCheck::Refused;
  auto subject = state.tokens->verify(std::string_view(value).substr(scheme.size()), unix_now());
  if (!subject) return BearerCheck::Refused;
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(subject->data(), subject->data() + subject->size(), id);
  // The whole subject must be a number: "12" passes, "12x" stops at the 'x' and is refused, and an
  // empty subject gives an error code.
  if (ec != std::errc() || end != subject->data() + subject->size()) return BearerCheck::Refused;
  // The account is looked up for every request, so a correctly signed token for an id that is not
  // in the store is refused.
  auto found = state.accounts->find_by_id(id);
  if (!found) return BearerCheck::Refused;
  if (account) *account = std::move(found);
  return BearerCheck::Valid;
}

Reply sign_in_reply(const ServiceState& state, const httplib::Request& req) {
  if (!from_client(req)) return not_from_client();
  auto doc = Json::parse(req.body, nullptr, false);
  // Gives an empty string for a missing, non-string or blank member, so {"login": " ", "username":
  // "ana"} falls through to "ana".
  auto login_field = [&](const char* key) -> std::string {
    auto it = doc.is_object() ? doc.find(key) : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? std::string(trim(it->get<std::string>())) : "";
  };
  std::string login = login_field("login");
  if (login.empty()) login = login_field("username");
  // The password is taken as sent, without trimming, since blanks may be part of it.
  auto password = string_members(req.body, {"password"});
  if (login.empty() || !password || (*password)[0].empty())
    return message_reply(400, "login and password are required.");
  auto account = state.accounts->sign_in(login, (*password)[0]);
  // An unknown login and a wrong password get the same answer, so the reply does not reveal which
  // names exist.
  if (!account) return message_reply(401, "Incorrect username or password.");
  return session_answer(state, *account);
}

Reply register_reply(const ServiceState& state, const httplib::Request& req) {
  auto fields = string_members(req.body, {"username", "email", "password"});
  if (!fields || is_blank((*fields)[0]) || is_blank((*fields)[1]) || (*fields)[2].empty())
    return message_reply(400, "username, email and password are required.");
  auto account = state.accounts->register_account(trim((*fields)[0]), trim((*fields)[1]), (*fields)[2]);
  // The store's message goes to the user as it stands, so the error texts in register_account()
  // are part of this API.
  if (!account) return message_reply(account.error().is(ErrorKind::Conflict) ? 409 : 400, account.error().detail());
  return session_answer(state, *account);
}

Reply session_reply(const ServiceState& state, const httplib::Request& req) {
  if (!from_client(req)) return not_from_client();
  std::optional<Account> account;
  if (check_bearer(state, req, &account) != BearerCheck::Valid)
    return message_reply(401, "Your session has expired. Please sign in again.");
  return json_reply(200, Json{{"user", account_profile(*account)}});
}

}  // namespace kivo::devservice
