#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "auth/user_profile.hpp"
#include "core/launcher_error.hpp"
#include "net/http_client.hpp"

namespace kivo {

// What the service answers to a successful sign-in or registration.
struct LoginResponse {
  std::string token;
  UserProfile user;
};

// The game service's account endpoints. Stateless: every call is one request through `http` to
// `origin` + path, never retried. Transport failures are Network (no connection, time-out) or Http
// (TLS, protocol, an answer that does not decode); each status maps to one LauncherError.
// Thread contract: any thread.

// POST /api/auth/login. The caller has already rejected empty input; `login` is trimmed here.
Result<LoginResponse> sign_in(const HttpClient& http, std::string_view origin, std::string_view login,
                              std::string_view password);
// POST /api/auth/register with the trimmed user name and e-mail address.
Result<LoginResponse> register_account(const HttpClient& http, std::string_view origin, std::string_view username,
                                       std::string_view email, std::string_view password);
// GET /api/auth/session: the profile the service sent, or nothing (token refused, or no profile given).
Result<std::optional<UserProfile>> check_session(const HttpClient& http, std::string_view origin,
                                                 std::string_view token);

// Answers from the service are read up to this size; a longer success body is an Http error.
inline constexpr size_t kAccountBodyLimit = 1 << 20;

}  // namespace kivo
