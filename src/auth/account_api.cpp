/*
 * Talks to the game service's account endpoints: sign-in, registration and the check of a session
 * token. Each call builds a request, sends it through exchange, and sorts the answer by status
 * before it reads a profile from the JSON. Nothing is kept between calls; the token goes back to
 * the caller inside the LoginResponse.
 */
#include "auth/account_api.hpp"

#include <fmt/format.h>

#include "auth/json_fields.hpp"
#include "common/text.hpp"

namespace kivo {
namespace {

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// One answer of the service. `body` is nothing when it was not read (the caller did not want it) or
// ran past the size limit.
struct Answer {
  uint16_t status = 0;
  std::optional<std::string> body;
};

// Sends `request`, reading the body only for the statuses `wants_body` accepts. A success body that runs
// past the limit fails the request; an error body that does is simply left unread.
Result<Answer> exchange(const HttpClient& http, const HttpRequest& request,
                        const std::function<bool(uint16_t)>& wants_body) {
  Answer answer;
  std::string body;
  bool too_long = false;
  StreamHandlers handlers;
  // Returning false ends the transfer after the head, so an unwanted body is not read while its
  // status is still known.
  handlers.on_head = [&](const ResponseHead& head) {
    answer.status = head.status;
    return wants_body(head.status);
  };
  handlers.on_body = [&](std::string_view piece) {
    // Checked before appending, so the buffer never grows past the limit; a body of exactly
    // kAccountBodyLimit bytes still passes.
    if (body.size() + piece.size() > kAccountBodyLimit) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto outcome = http.stream(request, handlers);
  if (!outcome) return fail(outcome.error());
  answer.status = outcome->head.status;
  // A stop asked for by a handler does not make the stream itself fail, so an overlong success has
  // to be turned into an error here. Otherwise it would look like an answer without a body.
  if (too_long && is_success(answer.status))
    return fail(LauncherError::http(fmt::format("response body exceeds {} bytes", kAccountBodyLimit)));
  // Both kinds of stop, unwanted head and overlong body, leave the body unset, so a cut-off text
  // is never parsed.
  if (!outcome->stopped_by_caller) answer.body = std::move(body);
  return answer;
}

HttpRequest json_post(std::string_view origin, std::string_view path, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}{}", origin, path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json_text(body);
  request.max_body_bytes = kAccountBodyLimit;
  request.same_origin_redirects_only = true;  // the body carries the password
  return request;
}

LauncherError undecodable(std::string_view what) {
  return LauncherError::http(fmt::format("error decoding response body: {}", what));
}

Result<LoginResponse> login_response_from(const std::optional<std::string>& body) {
  auto doc = parse_json(body.value_or(""));
  if (doc.is_discarded()) return fail(undecodable("not JSON"));
  LoginResponse response;
  RecordReader r(doc);
  r.required(response.token, "token");
  const Json* user = r.member("user");
  // One check covers both reads above. A missing user is no error to the reader, hence the
  // separate null test that follows.
  if (!r.ok()) return fail(undecodable(r.error().message()));
  if (!user) return fail(undecodable("missing field `user`"));
  auto profile = user_profile_from_json(*user);
  if (!profile) return fail(undecodable(profile.error().message()));
  response.user = std::move(*profile);
  return response;
}

// The error body's `message` (or `error`), else the status's reason phrase, else `fallback`.
std::string failure_message(const Answer& answer, std::string_view fallback) {
  if (answer.body) {
    auto doc = parse_json(*answer.body);
    // Trouble with the error body is not reported: the refusal itself matters more than the form
    // of its text. A 502 with an HTML page therefore ends up with the reason phrase for 502.
    if (!doc.is_discarded()) {
      std::optional<std::string> message;
      RecordReader r(doc);
      r.optional(message, "message", "error");
      if (r.ok() && message) return *message;
    }
  }
  if (auto phrase = reason_phrase(answer.status)) return std::string(*phrase);
  return std::string(fallback);
}

bool always(uint16_t) { return true; }

}  // namespace

Result<LoginResponse> sign_in(const HttpClient& http, std::string_view origin, std::string_view login,
                              std::string_view password) {
  Json body = Json::object();
  body["login"] = std::string(trim(login));
  body["username"] = std::string(trim(login));
  // Sent exactly as typed, unlike the login, because blanks can be part of a password.
  body["password"] = std::string(password);
  auto request = json_post(origin, "/api/auth/login", body);
  request.headers.emplace_back("X-Kivo-Client", "1");
  // A 401 has a fixed error of its own, so its body is not wanted; other failures are read for
  // their message.
  auto answer = exchange(http, request, [](uint16_t status) { return status != 401; });
  if (!answer) return fail(answer.error());
  if (answer->status == 401) return fail(LauncherError::invalid_credentials());
  if (is_success(answer->status)) return login_response_from(answer->body);
  auto message = failure_message(*answer, "Unknown error");
  // A 403 keeps just the service's message, while the remaining failures also carry their status
  // number.
  if (answer->status == 403) return fail(LauncherError::validation(std::move(message)));
  return fail(LauncherError::api(answer->status, std::move(message)));
}

Result<LoginResponse> register_account(const HttpClient& http, std::string_view origin, std::string_view username,
                                       std::string_view email, std::string_view password) {
  Json body = Json::object();
  body["username"] = std::string(trim(username));
  body["email"] = std::string(trim(email));
  body["password"] = std::string(password);
  // Every body is wanted here, and 401 has no special meaning: it becomes an API error like any
  // other failure.
  auto answer = exchange(http, json_post(origin, "/api/auth/register", body), always);
  if (!answer) return fail(answer.error());
  if (is_success(answer->status)) return login_response_from(answer->body);
  return fail(LauncherError::api(answer->status, failure_message(*answer, "Registration failed")));
}

// There are three outcomes: a profile means the session holds, an empty optional means the service
// does not accept it, and an error means the check itself failed. A 401 gives the empty optional
// and a 503 an error, so a caller can tell an ended session from a service in trouble.
Result<std::optional<UserProfile>> check_session(const HttpClient& http, std::string_view origin,
                                                 std::string_view token) {
  HttpRequest request;
  request.url = fmt::format("{}/api/auth/session", origin);
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)}, {"X-Kivo-Client", "1"}};
  request.max_body_bytes = kAccountBodyLimit;
  // Keeps the bearer token from being carried to another origin by a redirect.
  request.same_origin_redirects_only = true;
  // Error bodies are skipped because the failure message below is a fixed text.
  auto answer = exchange(http, request, is_success);
  if (!answer) return fail(answer.error());
  if (answer->status == 401 || answer->status == 403) return std::optional<UserProfile>();
  if (!is_success(answer->status))
    return fail(LauncherError::api(answer->status, "Failed to verify session with server."));
  auto doc = parse_json(answer->body.value_or(""));
  // Without the object test, a reply such as [] would simply have no user and pass for an ended
  // session.
  if (doc.is_discarded() || !doc.is_object()) return fail(undecodable("not a JSON object"));
  auto user = doc.find("user");
  // A success without a user, or with a null one, also counts as not signed in.
  if (user == doc.end() || user->is_null()) return std::optional<UserProfile>();
  auto profile = user_profile_from_json(*user);
  if (!profile) return fail(undecodable(profile.error().message()));
  return std::optional<UserProfile>(std::move(*profile));
}

}  // namespace kivo
