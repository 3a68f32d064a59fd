/*
 * Turns credentials or a remembered file into the signed-in session, and ends that session again.
 * Password sign-in and registration both validate their input, ask the service, and pass the
 * answer to complete_sign_in, which checks access, then expiry, then writes or deletes the file,
 * then sets the session in memory. Restoring tries memory before the file and applies the same
 * access gate to either source.
 */
#include "auth/account_flow.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "auth/access_gate.hpp"
#include "auth/auth_state.hpp"
#include "auth/session_store.hpp"
#include "auth/token_expiry.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace kivo {
namespace {

// A refused account leaves nothing behind: neither in memory nor on disk.
void forget_everything(AppContext& app) {
  // Memory goes first, so the session is gone from this process even when the file can't be
  // deleted; that failure is dropped because callers already report the refusal.
  app.auth->clear_session();
  (void)delete_session_file(app.folders);
}

}  // namespace

// A refusal by the gate also ends an earlier session, while a bad or expired token returns before
// anything stored is touched.
Result<UserProfile> complete_sign_in(AppContext& app, LoginResponse response, bool remember) {
  if (!has_tester_access(response.user)) {
    forget_everything(app);
    return fail(LauncherError::validation(access_denied_message(response.user, app.deploy.web_host())));
  }
  // Has to run before the token is moved into the session below.
  auto expiry = token_expiry(response.token);
  if (!expiry) return fail(LauncherError::api(200, "Server returned a token without an expiry (exp) claim."));
  Session session{std::move(response.token), *expiry, std::move(response.user)};
  if (!session_is_valid(session, unix_now()))
    return fail(LauncherError::api(200, "Server returned an already-expired token. Check the server clock."));
  if (remember) {
    // A failed save is only logged: the sign-in still succeeds, but lasts no longer than this
    // process.
    if (auto saved = save_session(app.folders, *app.protector, session); !saved)
      std::fprintf(stderr, "%s\n", fmt::format("[auth] failed to persist session: {}", saved.error().message()).c_str());
  } else {
    // An older remembered session must not come back at the next start.
    (void)delete_session_file(app.folders);
  }
  // Copied out first, since the session is moved away on the next line.
  UserProfile user = session.user;
  app.auth->set_session(std::move(session));
  return user;
}

Result<UserProfile> login_account(AppContext& app, std::string_view login, std::string_view password, bool remember) {
  // The password is only tested for being empty and is passed on untrimmed, so one made of spaces
  // gets through.
  if (is_blank(login) || password.empty())
    return fail(LauncherError::validation("Enter your username/email and password."));
  auto response = sign_in(*app.http, app.deploy.service_origin, trim(login), password);
  if (!response) return fail(response.error());
  return complete_sign_in(app, std::move(*response), remember);
}

Result<UserProfile> register_and_sign_in(AppContext& app, std::string_view username, std::string_view email,
                                         std::string_view password, bool remember) {
  if (is_blank(username) || is_blank(email) || password.empty())
    return fail(LauncherError::validation("Username, email, and password are required."));
  auto response = register_account(*app.http, app.deploy.service_origin, trim(username), trim(email), password);
  if (!response) return fail(response.error());
  return complete_sign_in(app, std::move(*response), remember);
}

Result<std::optional<UserProfile>> restore_account(AppContext& app) {
  // A valid session in memory is answered without asking the service; an expired one falls through
  // to the file.
  if (auto current = app.auth->current_session(); current && session_is_valid(*current, unix_now())) {
    if (has_tester_access(current->user)) return std::optional(current->user);
    forget_everything(app);
    return std::optional<UserProfile>();
  }
  auto loaded = load_session(app.folders, *app.protector);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return std::optional<UserProfile>();
  Session session = std::move(**loaded);
  if (!session_is_valid(session, unix_now())) {
    if (auto deleted = delete_session_file(app.folders); !deleted) return fail(deleted.error());
    return std::optional<UserProfile>();
  }
  // The service may be down or refuse to answer; the remembered user then stays as it was.
  if (auto fresh = check_session(*app.http, app.deploy.service_origin, session.token); fresh && *fresh) {
    // Only the profile is replaced; token and expiry stay those of the file.
    session.user = std::move(**fresh);
    (void)save_session(app.folders, *app.protector, session);
  }
  // Checked after the refresh, so access withdrawn by the service takes effect here, even for a
  // profile just saved.
  if (!has_tester_access(session.user)) {
    forget_everything(app);
    return std::optional<UserProfile>();
  }
  UserProfile user = session.user;
  app.auth->set_session(std::move(session));
  return std::optional(std::move(user));
}

Status logout_account(AppContext& app) {
  // Cleared before the file is deleted, so a returned error still means signed out in memory.
  app.auth->clear_session();
  return delete_session_file(app.folders);
}

}  // namespace kivo
