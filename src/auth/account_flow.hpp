#pragma once
#include <optional>
#include <string_view>

#include "app/app_context.hpp"
#include "auth/account_api.hpp"

namespace kivo {

// The account operations behind the auth commands: they tie the service client, the access gate, the
// in-memory session and the remembered session file together. Uses app.http, app.deploy, app.auth,
// app.folders and app.protector. Thread contract: any thread; overlapping calls each complete on their
// own and the later session set wins.

Result<UserProfile> login_account(AppContext& app, std::string_view login, std::string_view password, bool remember);
Result<UserProfile> register_and_sign_in(AppContext& app, std::string_view username, std::string_view email,
                                         std::string_view password, bool remember);
// The signed-in user: from memory, else from the remembered file (refreshed from the service when it
// answers, kept as remembered when it cannot be asked). Nothing when nobody is signed in.
Result<std::optional<UserProfile>> restore_account(AppContext& app);
Status logout_account(AppContext& app);

// Turns the service's answer into the signed-in session (gate, expiry, remembering).
Result<UserProfile> complete_sign_in(AppContext& app, LoginResponse response, bool remember);

}  // namespace kivo
