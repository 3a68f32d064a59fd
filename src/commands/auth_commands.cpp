/*
 * Exposes the account operations as dispatcher commands. Each handler reads its declared
 * arguments, calls the account flow and turns the outcome into JSON or passes the error on; the
 * registration at the end ties names, argument lists and handlers together.
 */
#include "auth/account_flow.hpp"
#include "commands/dispatcher.hpp"

namespace kivo {
namespace {

Result<Json> profile_reply(Result<UserProfile> user) {
  if (!user) return fail(user.error());
  return user_profile_to_json(*user);
}

Result<Json> auth_login(AppContext& app, const CommandArgs& args) {
  return profile_reply(login_account(app, args.str("login"), args.str("password"), args.boolean("remember")));
}

Result<Json> auth_register(AppContext& app, const CommandArgs& args) {
  return profile_reply(register_and_sign_in(app, args.str("username"), args.str("email"), args.str("password"),
                                            args.boolean("remember")));
}

Result<Json> auth_restore(AppContext& app, const CommandArgs&) {
  auto user = restore_account(app);
  if (!user) return fail(user.error());
  // There are two layers here: a failed restore was returned above, while a restore that worked
  // but found no user replies null.
  return *user ? user_profile_to_json(**user) : Json(nullptr);
}

Result<Json> auth_logout(AppContext& app, const CommandArgs&) {
  if (auto done = logout_account(app); !done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace

// The argument names and types must match what the handlers read, so change both together. Restore
// and logout take no arguments.
void register_auth_commands(Dispatcher& d) {
  d.add({"auth_login", RunMode::Async, {Managed::Http, Managed::Auth},
         {{"login", ArgType::String, true}, {"password", ArgType::String, true}, {"remember", ArgType::Boolean, true}},
         auth_login});
  d.add({"auth_register", RunMode::Async, {Managed::Http, Managed::Auth},
         {{"username", ArgType::String, true},
          {"email", ArgType::String, true},
          {"password", ArgType::String, true},
          {"remember", ArgType::Boolean, true}},
         auth_register});
  d.add({"auth_restore", RunMode::Async, {Managed::Http, Managed::Auth}, {}, auth_restore});
  d.add({"auth_logout", RunMode::Async, {Managed::Auth}, {}, auth_logout});
}

}  // namespace kivo
