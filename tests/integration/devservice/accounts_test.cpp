/*
 * Drives the account, session and catalogue endpoints of a running service over HTTP and checks
 * the status codes and JSON that come back. SetUp leaves an account named ana in the service
 * before each test. Tokens come from the sign-in response, or from the service object through
 * issue_token and sign_token, which lets a test choose the payload itself. The session endpoint
 * then judges a token with 200 or 401. The last test restarts the service on the same data folder
 * to see what was kept on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/clock.hpp"
#include "devservice_test_support.hpp"

namespace kivo::devservice::testing {
namespace {

// Sign-in is answered with 400 without this header, as the "no client header" row shows; the
// registration calls below do without it.
const HttpHeaders kClient{{"X-Kivo-Client", "1"}};

struct DevServiceAccounts : ServiceFixture {
  void SetUp() override {
    start({.demo_game = false, .demo_account = false});
    // These values are read back later: the tester state as user.beta and access.rawBeta, and the
    // survivor id as game.survivorId.
    ASSERT_TRUE(service.put_account({.username = "ana", .password = "correct horse", .tester = "pending", .survivor_id = 77}));
  }
  // The same text goes out as both login and username, and it may be an e-mail address, as the
  // registration test uses it.
  HttpResponse sign_in(const std::string& login, const std::string& password) {
    return post("/api/auth/login", {{"login", login}, {"username", login}, {"password", password}}, kClient);
  }
  HttpResponse session(const std::string& token) {
    auto headers = kClient;
    headers.emplace_back("Authorization", "Bearer " + token);
    return get("/api/auth/session", headers);
  }
};

TEST_F(DevServiceAccounts, SignInReturnsTokenAndFullProfile) {
  auto r = sign_in("ANA", "correct horse");  // user names ignore case
  ASSERT_EQ(r.status(), 200) << r.body;
  auto body = Json::parse(r.body);
  auto user = body["user"];
  // The keys are compared as an ordered list, so an added, missing or moved key fails the test,
  // not just a renamed one.
  std::vector<std::string> keys;
  for (auto& [key, _] : user.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "avatarUrl", "rank", "role", "admin", "beta", "isTester",
                                            "access", "game"}));
  EXPECT_EQ(user["beta"], "pending");
  EXPECT_EQ(user["access"]["rawBeta"], "pending");
  EXPECT_EQ(user["access"]["canPlay"], false);
  EXPECT_EQ(user["game"]["survivorId"], 77);
  EXPECT_EQ(session(body["token"]).status(), 200);
}

TEST_F(DevServiceAccounts, SignInRefusals) {
  struct Case {
    const char* what;
    Json body;
    HttpHeaders headers;
    uint16_t status;
  };
  // A wrong password and an unknown name share 401, so the status does not tell a caller which
  // names exist. Requests that lack a part or have the wrong shape get 400.
  const Case cases[] = {
      {"wrong password", {{"login", "ana"}, {"username", "ana"}, {"password", "wrong"}}, kClient, 401},
      {"unknown user", {{"login", "bob"}, {"username", "bob"}, {"password", "correct horse"}}, kClient, 401},
      {"no client header", {{"login", "ana"}, {"username", "ana"}, {"password", "correct horse"}}, {}, 400},
      {"missing password", {{"login", "ana"}, {"username", "ana"}}, kClient, 400},
      {"not an object", Json::array({"ana"}), kClient, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/api/auth/login", c.body, c.headers).status(), c.status) << c.what;
}

TEST_F(DevServiceAccounts, RegistrationCreatesPendingAccountAndRefusesTakenNames) {
  // The spaces around the name are dropped before it is stored: "  bo_b  " comes back as "bo_b".
  auto r = post("/api/auth/register", {{"username", "  bo_b  "}, {"email", "bob@example.invalid"}, {"password", "long enough"}});
  ASSERT_EQ(r.status(), 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["user"]["username"], "bo_b");
  EXPECT_EQ(Json::parse(r.body)["user"]["beta"], "pending");
  EXPECT_EQ(sign_in("bob@example.invalid", "long enough").status(), 200);

  // Only the name can clash here, since the e-mail address is new; "ANA" counts as taken because
  // names ignore case.
  auto taken = post("/api/auth/register", {{"username", "ANA"}, {"email", "x@example.invalid"}, {"password", "long enough"}});
  EXPECT_EQ(taken.status(), 409);
  EXPECT_TRUE(Json::parse(taken.body)["message"].is_string());
  EXPECT_EQ(post("/api/auth/register", {{"username", "carl"}, {"password", "long enough"}}).status(), 400);
  EXPECT_EQ(post("/api/auth/register", {{"username", "carl"}, {"email", "c@x"}, {"password", "short"}}).status(), 400);
}

TEST_F(DevServiceAccounts, SessionRefusesBadExpiredAndForgedTokens) {
  auto token = service.issue_token("ana", std::chrono::hours(1));
  ASSERT_TRUE(token);
  auto now = unix_now();
  // Changes the first character after the last dot. All six of its bits belong to the MAC, so the
  // decoded bytes always differ; the last character would not give that certainty.
  auto flip_first_of_signature = [](std::string t) {
    auto& c = t[t.rfind('.') + 1];
    c = c == 'A' ? 'B' : 'A';
    return t;
  };
  // A 32-byte MAC leaves the last character's two low bits unused: the same bytes, spelled differently.
  auto respell_unused_bits = [](std::string t) {
    // A character's index is its six-bit value, so flipping bit 0 of the index touches only an
    // unused bit. 43 characters hold 258 bits for a 256-bit MAC; a last character "E" (4) becomes
    // "F" (5) and decodes to the same 32 bytes.
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    t.back() = kAlphabet[kAlphabet.find(t.back()) ^ 1];
    return t;
  };
  auto swap_payload = [&](const std::string& t) {  // a payload of another account under the old signature
    auto other = service.sign_token({{"sub", "999"}, {"exp", now + 3600}});
    auto a = t.find('.'), b = t.rfind('.');
    auto oa = other.find('.'), ob = other.rfind('.');
    // Joins the old header, the other token's payload with its leading dot, and the old signature:
    // "h.p.s" and "h.q.z" give "h.q.s".
    return t.substr(0, a) + other.substr(oa, ob - oa) + t.substr(b);
  };
  struct Case {
    const char* what;
    std::string token;
  };
  const Case cases[] = {
      {"expired", service.sign_token({{"sub", "1"}, {"iat", now - 7200}, {"exp", now - 3600}})},
      {"no exp", service.sign_token({{"sub", "1"}})},
      {"unknown account", service.sign_token({{"sub", "999"}, {"exp", now + 3600}})},
      {"tampered signature", flip_first_of_signature(*token)},
      {"signature respelled", respell_unused_bits(*token)},
      {"tampered payload", swap_payload(*token)},
      {"not a token", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(session(c.token).status(), 401) << c.what;
  // The unchanged token must still work after the refusals, so the altered copies failed because
  // of their changes.
  EXPECT_EQ(session(*token).status(), 200);
}

TEST_F(DevServiceAccounts, CatalogueIsAnonymousOrNeedsAValidToken) {
  ASSERT_TRUE(service.set_catalogue(Json{{"schema_version", 1}, {"games", Json::array()}}));
  auto token = service.issue_token("ana", std::chrono::hours(1));
  // No Authorization header is fine, but one that is present must be good: an expired bearer token
  // or another scheme gets 401 instead of being treated as anonymous.
  EXPECT_EQ(get("/manifest.json").status(), 200);
  EXPECT_EQ(get("/manifest.json", {{"Authorization", "Bearer " + *token}}).status(), 200);
  EXPECT_EQ(get("/manifest.json", {{"Authorization", "Bearer " + service.sign_token({{"sub", "1"}, {"exp", 1}})}}).status(), 401);
  EXPECT_EQ(get("/manifest.json", {{"Authorization", "Basic YTpi"}}).status(), 401);
}

TEST_F(DevServiceAccounts, AccountsSurviveRestartAndKeepOnlyHashes) {
  auto accounts_file = service.data_dir() / "accounts.json";
  auto text = kivo::testing::read_text(accounts_file);
  EXPECT_EQ(text.find("correct horse"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(accounts_file.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Issued before the restart, so that its use afterwards depends on what the data folder kept.
  auto token = service.issue_token("ana", std::chrono::hours(1));
  service.stop();
  start({.data_dir = service.data_dir(), .demo_game = false, .demo_account = false});
  EXPECT_EQ(sign_in("ana", "correct horse").status(), 200);
  EXPECT_EQ(session(*token).status(), 200);  // the signing secret is kept too
}

}  // namespace
}  // namespace kivo::devservice::testing
