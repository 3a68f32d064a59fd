/*
 * Drives the sign-in, registration, restore and sign-out commands in process against the suite's
 * service, and checks the reply, the session in memory and the session file on disk. A session
 * lives in those two places: restart() empties the memory and keeps the folders, so what
 * auth_restore then returns comes from the file and the service. Faults added to the service
 * replace its answer for a path, which lets a test choose replies it would not otherwise get. The
 * service is shared by the suite, while the app belongs to a single test.
 */
#include "auth/session_store.hpp"
#include "auth/auth_state.hpp"
#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::read_text;
using testing::TestApp;
using testing::write_text;

Json login_args(const std::string& login, const std::string& password, bool remember) {
  return {{"login", login}, {"password", password}, {"remember", remember}};
}

// isTester alone is enough to pass the Tester gate; no beta or access entry is needed.
Json tester(const std::string& name) { return {{"username", name}, {"isTester", true}}; }

class AccountCommands : public AuthServiceTest {
 protected:
  // The base set-up comes first because start_app points the app at the suite's service.
  void SetUp() override {
    AuthServiceTest::SetUp();
    start_app(app);
  }
  // Worked out again from the running app's folders on each call. The result is dereferenced
  // unchecked, so the app must be started and its folders must resolve.
  fs::path session_file() { return *session_file_path(app.app->folders); }
  // Starts the launcher again over the same folders: memory is gone, files stay.
  void restart() { start_app(app); }
  // The credentials match the account AuthServiceTest creates, so a refusal comes from what the
  // test itself arranged.
  CommandReply sign_in_ana(bool remember = true) { return app.call("auth_login", login_args("ana", "secret-pass", remember)); }

  TestApp app;
};

TEST_F(AccountCommands, RememberedSignInSurvivesARestartAndTheFileIsNeverPlaintext) {
  auto reply = sign_in_ana();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  EXPECT_EQ(reply.value["username"], "ana");
  // Pins the number of members in the reply, so adding or dropping a user field has to be matched
  // here.
  EXPECT_EQ(reply.value.size(), 10u);
  // Kept from before the restart, both to search the file for it and to show that the restored
  // session carries the same token.
  auto token = app.app->auth->current_token();
  ASSERT_TRUE(token);
  auto on_disk = read_text(session_file());
  EXPECT_EQ(on_disk.find("ana"), std::string::npos);
  EXPECT_EQ(on_disk.find(*token), std::string::npos);
  // Nothing named session.tmp may remain beside the session file once the save is done.
  EXPECT_FALSE(fs::exists(session_file().parent_path() / "session.tmp"));

  restart();
  auto restored = app.call("auth_restore");
  ASSERT_EQ(restored.kind, CommandReply::Kind::Value);
  EXPECT_EQ(restored.value["username"], "ana");
  EXPECT_EQ(app.app->auth->current_token(), token);
  // Signing in does not touch this endpoint; the single request is the restore asking the service
  // to confirm the remembered session.
  EXPECT_EQ(requests_to("/api/auth/session"), 1u);
}

TEST_F(AccountCommands, EmptyInputIsRefusedWithoutARequest) {
  // Each row leaves one required field blank. The first login mixes a space, a tab and the
  // ideographic space U+3000, so blank means more than ASCII white space.
  struct Case {
    const char* command;
    Json args;
    const char* message;
  } cases[] = {
      {"auth_login", login_args(" \t\u3000", "pw", true), "Enter your username/email and password."},
      {"auth_login", login_args("ana", "", true), "Enter your username/email and password."},
      {"auth_register", {{"username", "  "}, {"email", "a@b"}, {"password", "pw"}, {"remember", true}},
       "Username, email, and password are required."},
      {"auth_register", {{"username", "u"}, {"email", ""}, {"password", "pw"}, {"remember", true}},
       "Username, email, and password are required."},
      {"auth_register", {{"username", "u"}, {"email", "a@b"}, {"password", ""}, {"remember", true}},
       "Username, email, and password are required."},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.command, c.args);
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error) << c.args.dump();
    EXPECT_EQ(reply.value["kind"], "validation");
    EXPECT_EQ(reply.value["message"], c.message);
  }
  // Shows that validation ran before the network: none of the five rows reached the service.
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(AccountCommands, RegistrationUsesTrimmedNamesAndSignsIn) {
  // Whatever Tester state the service gives a new account, it must exist under the trimmed names.
  app.call("auth_register", {{"username", "  fresh-one "}, {"email", " fresh@example.invalid\t"},
                             {"password", "pw-12345678"}, {"remember", false}});
  // Approves the account by its trimmed name and gives no password, so the sign-in by email below
  // succeeds only with the password and trimmed email that were registered.
  ASSERT_TRUE(service().put_account({.username = "fresh-one", .tester = "approved"}));
  auto by_email = app.call("auth_login", login_args("fresh@example.invalid", "pw-12345678", false));
  ASSERT_EQ(by_email.kind, CommandReply::Kind::Value) << by_email.value.dump();
  EXPECT_EQ(by_email.value["username"], "fresh-one");

  // The canned 201 carries a Tester and a token good for an hour, so registration can end in a
  // session at once, without an approval step in between.
  service().add_fault({.path_pattern = "/api/auth/register", .status = 201,
                       .body = login_body({{"exp", unix_now() + 3600}}, tester("newcomer"))});
  auto reply = app.call("auth_register", {{"username", "newcomer"}, {"email", "n@example.invalid"},
                                          {"password", "pw"}, {"remember", true}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  EXPECT_EQ(reply.value["username"], "newcomer");
  EXPECT_EQ(app.app->auth->current_session()->user.username, "newcomer");
  EXPECT_TRUE(fs::exists(session_file()));
}

// Signing in again with remember off must delete the file the first sign-in wrote; otherwise a
// restart would bring back a session the user chose not to keep.
TEST_F(AccountCommands, SignInWithoutRememberRemovesAnOlderFile) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  ASSERT_TRUE(fs::exists(session_file()));
  ASSERT_EQ(sign_in_ana(false).kind, CommandReply::Kind::Value);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_TRUE(app.app->auth->current_token());
  restart();
  // Memory went with the restart and the file with the second sign-in, so there is nothing to
  // restore and the reply is null, not an error.
  EXPECT_TRUE(app.call("auth_restore").value.is_null());
}

TEST_F(AccountCommands, RefusedGateClearsTheSessionAndTheFile) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  // The two fields disagree on purpose: beta says declined, but the expected message is the
  // pending one. The raw value in access therefore decides, and " Pending" must match despite its
  // leading space and capital letter.
  Json pending = {{"username", "ana"}, {"beta", "declined"}, {"access", {{"rawBeta", " Pending"}}}};
  // The service answers 200 with a valid token, so the refusal comes from the launcher's own
  // reading of the user.
  service().add_fault({.path_pattern = "/api/auth/login", .status = 200,
                       .body = login_body({{"exp", unix_now() + 3600}}, pending)});
  auto reply = sign_in_ana(true);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.value["message"], fmt::format("Your Tester request is still pending approval on {}. You can sign in "
                                                "once an admin approves your Tester role.",
                                                app.app->deploy.web_host()));
  // The session cleared here is the one from the first, successful sign-in: a refused gate does
  // not fall back to it.
  EXPECT_FALSE(app.app->auth->current_session());
  EXPECT_FALSE(fs::exists(session_file()));
}

// A token the launcher cannot accept must leave the earlier session alone, unlike a refused Tester
// gate, which clears it.
TEST_F(AccountCommands, TokensWithoutOrNearExpiryAreRejectedAndChangeNothing) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  auto before_token = app.app->auth->current_token();
  auto before_file = read_text(session_file());
  // The rows are a missing exp, an exp that is not a number, and one 30 seconds ahead. The last is
  // still in the future but counts as expired, because a margin is kept before the real expiry.
  struct Case {
    Json claims;
    const char* message;
  } cases[] = {
      {{{"sub", "1"}}, "Server error (200): Server returned a token without an expiry (exp) claim."},
      {{{"exp", "soon"}}, "Server error (200): Server returned a token without an expiry (exp) claim."},
      {{{"exp", unix_now() + 30}}, "Server error (200): Server returned an already-expired token. Check the server clock."},
  };
  for (const auto& c : cases) {
    // Removes the previous row's fault so that this row's body is the one answered.
    service().clear_faults();
    service().add_fault({.path_pattern = "/api/auth/login", .status = 200, .body = login_body(c.claims, tester("ana"))});
    // Remember is off, so a sign-in that got through would delete the file. Finding it unchanged
    // after the loop shows that the token is checked before storage is touched.
    auto reply = sign_in_ana(false);
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error) << c.claims.dump();
    EXPECT_EQ(reply.value["kind"], "api");
    EXPECT_EQ(reply.value["message"], c.message);
  }
  EXPECT_EQ(app.app->auth->current_token(), before_token);
  EXPECT_EQ(read_text(session_file()), before_file);
}

TEST_F(AccountCommands, RestoreKeepsTheRememberedUserWhenTheServiceCannotConfirm) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  // Taken by value because the elements of the list are const and the path is filled in below.
  // Even a 401 keeps the user here, as do a server error and a dropped connection.
  for (auto fault : {devservice::Fault{.status = 401}, devservice::Fault{.status = 500},
                     devservice::Fault{.drop_connection = true}}) {
    // Empties the memory in each round, so the user has to come from the file, which must also
    // survive for the next round to read.
    restart();
    service().clear_faults();
    fault.path_pattern = "/api/auth/session";
    service().add_fault(fault);
    auto restored = app.call("auth_restore");
    ASSERT_EQ(restored.kind, CommandReply::Kind::Value) << restored.value.dump();
    EXPECT_EQ(restored.value["username"], "ana");
    EXPECT_TRUE(fs::exists(session_file()));
  }
}

TEST_F(AccountCommands, RestoreRefreshesTheProfileFromTheService) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  // Changes the nickname after the file was written, so the new name can only come from the
  // service.
  ASSERT_TRUE(service().put_account({.username = "ana", .nickname = "Ana the Bold"}));
  restart();
  EXPECT_EQ(app.call("auth_restore").value["game"]["nickname"], "Ana the Bold");
  // The refreshed profile was remembered too.
  service().add_fault({.path_pattern = "/api/auth/session", .drop_connection = true});
  // With the session endpoint dropping connections, the nickname can now only come from the file,
  // which the first restore must have rewritten.
  restart();
  EXPECT_EQ(app.call("auth_restore").value["game"]["nickname"], "Ana the Bold");
  // The account is shared by the suite, so the nickname is put back to empty for the other tests.
  ASSERT_TRUE(service().put_account({.username = "ana", .nickname = ""}));
}

TEST_F(AccountCommands, RestoreFromMemoryNeedsNoService) {
  // Remember is off, so no file can supply the user; only the session in memory is left.
  ASSERT_EQ(sign_in_ana(false).kind, CommandReply::Kind::Value);
  service().clear_requests();
  service().add_fault({.path_pattern = "*", .drop_connection = true});
  auto restored = app.call("auth_restore");
  EXPECT_EQ(restored.value["username"], "ana");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(AccountCommands, RestoreDropsUnusableOrExpiringFiles) {
  // Saved directly through the app's own folders and protector, so the file itself is readable and
  // only its expiry is at fault. With 59 seconds left it falls inside the margin and is dropped.
  Session soon{"a.b.c", unix_now() + 59, {}};
  soon.user.username = "ana";
  soon.user.is_tester = true;
  ASSERT_TRUE(save_session(app.app->folders, *app.app->protector, soon));
  EXPECT_TRUE(app.call("auth_restore").value.is_null());
  EXPECT_FALSE(fs::exists(session_file()));

  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  auto blob = read_text(session_file());
  // Cutting three bytes off the end leaves a file that can no longer be opened; restore answers
  // null and removes it instead of failing.
  write_text(session_file(), blob.substr(0, blob.size() - 3));
  restart();
  EXPECT_TRUE(app.call("auth_restore").value.is_null());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountCommands, RestoredUserWhoLostTheRoleIsSignedOut) {
  // A separate account is used so that revoking the role does not affect "ana" in other tests.
  ASSERT_TRUE(service().put_account({.username = "bea", .password = "bea-pass", .tester = "approved"}));
  ASSERT_EQ(app.call("auth_login", login_args("bea", "bea-pass", true)).kind, CommandReply::Kind::Value);
  // The remembered file still says approved. The service's answer overrides it, and a lost role
  // ends the session, whereas a failed confirmation does not.
  ASSERT_TRUE(service().put_account({.username = "bea", .tester = "revoked"}));
  restart();
  EXPECT_TRUE(app.call("auth_restore").value.is_null());
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(app.app->auth->current_session());
}

TEST_F(AccountCommands, LogoutTwiceSucceedsAndReportsAnUnremovableFile) {
  ASSERT_EQ(sign_in_ana(true).kind, CommandReply::Kind::Value);
  // The second round has neither a session nor a file left, and that still counts as success.
  for (int i = 0; i < 2; ++i) {
    auto reply = app.call("auth_logout");
    ASSERT_EQ(reply.kind, CommandReply::Kind::Value);
    EXPECT_TRUE(reply.value.is_null());
  }
  EXPECT_FALSE(app.app->auth->current_session());
  // Remember is off so that no file occupies the path, which the next line needs in order to
  // create a folder there.
  ASSERT_EQ(sign_in_ana(false).kind, CommandReply::Kind::Value);
  // A folder with something inside cannot be removed as a file can, so deleting the session file
  // fails. The session in memory must be gone even so.
  fs::create_directories(session_file() / "blocker");
  auto reply = app.call("auth_logout");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.value["kind"], "io");
  EXPECT_FALSE(app.app->auth->current_session());
}

TEST_F(AccountCommands, AFailureToRememberIsReportedButTheSignInStands) {
  // A regular file at this path keeps the folder from being created beneath it, so protecting the
  // session fails while the sign-in itself is unaffected.
  write_text(*app.app->folders.app_local(), "a file where the key folder belongs");
  ::testing::internal::CaptureStderr();
  auto reply = sign_in_ana(true);
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  // Only the start is compared, because the rest is the underlying reason for the failure.
  EXPECT_TRUE(err.starts_with("[auth] failed to persist session: Local storage error: CryptProtectData failed: ")) << err;
  EXPECT_TRUE(app.app->auth->current_token());
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace kivo
