/*
 * Checks sign-in, registration and the session check over HTTP against the fixture's service, and
 * pins how each outcome becomes a result or an error kind and text. Most cases inject a fault that
 * makes one path give a chosen answer, make one call and compare. The looped cases clear earlier
 * faults before adding their own, so a case meets only its own answer. The last test covers
 * failures where no usable HTTP answer arrives at all.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/format.h>

#include "auth/account_api.hpp"
#include "auth/token_expiry.hpp"
#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {

using testing::AuthServiceTest;

// One injected answer and the error it must become; shared by the sign-in and registration tables.
struct StatusCase {
  int status;
  std::string body;
  ErrorKind kind;
  std::string message;  // the error's display text
};

class AccountApi : public AuthServiceTest {
 protected:
  std::shared_ptr<HttpClient> http = client();
};

TEST_F(AccountApi, SignInAgainstTheServiceGivesTokenAndProfile) {
  // The name is sent with blanks and a line break around it and must still sign in as "ana".
  auto response = sign_in(*http, service().origin(), "  ana \n", "secret-pass");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->user.username, "ana");
  auto exp = token_expiry(response->token);
  ASSERT_TRUE(exp);
  // The token must be valid for more than an hour from now.
  EXPECT_GT(*exp, unix_now() + 3600);

  auto wrong = sign_in(*http, service().origin(), "ana", "not-it");
  ASSERT_FALSE(wrong);
  // Compares the serialized text, so a changed key name or wording fails here as well as a changed
  // kind.
  EXPECT_EQ(wrong.error().to_json().dump(),
            R"({"kind":"invalidCredentials","message":"Incorrect username or password."})");
}

TEST_F(AccountApi, SignInStatusMapping) {
  // 401 has a fixed text whatever the body says. 403 becomes Validation and shows the server's
  // text alone. Other statuses become Api with a "Server error (n): " prefix. Without a usable
  // string in the body the status's standard phrase is used, so the number 42 in a 404 gives "Not
  // Found"; 599 has no such phrase and gives "Unknown error".
  const StatusCase cases[] = {
      {401, R"({"message":"account locked"})", ErrorKind::InvalidCredentials, "Incorrect username or password."},
      {403, R"({"error":"Banned for cheating"})", ErrorKind::Validation, "Banned for cheating"},
      {403, "", ErrorKind::Validation, "Forbidden"},
      {500, "", ErrorKind::Api, "Server error (500): Internal Server Error"},
      {503, R"({"message":"Maintenance until 18:00"})", ErrorKind::Api, "Server error (503): Maintenance until 18:00"},
      {404, R"({"message":42})", ErrorKind::Api, "Server error (404): Not Found"},
      {599, "<html>oops</html>", ErrorKind::Api, "Server error (599): Unknown error"},
  };
  for (const auto& c : cases) {
    service().clear_faults();
    service().add_fault({.path_pattern = "/api/auth/login", .status = c.status, .body = c.body});
    auto response = sign_in(*http, service().origin(), "ana", "secret-pass");
    // Stops the test on an unexpected success, because the lines below read error(), which exists
    // only on failure.
    ASSERT_FALSE(response) << c.status;
    EXPECT_EQ(response.error().kind(), c.kind) << c.status;
    EXPECT_EQ(response.error().message(), c.message) << c.status;
  }
}

TEST_F(AccountApi, RegistrationStatusMapping) {
  // Unlike sign-in, 401 and 403 get no special treatment here: both are Api errors that keep the
  // server's text. The fallback for a status without a standard phrase is also different,
  // "Registration failed".
  const StatusCase cases[] = {
      {409, R"({"message":"Username already taken"})", ErrorKind::Api, "Server error (409): Username already taken"},
      {401, R"({"message":"Registrations are closed"})", ErrorKind::Api, "Server error (401): Registrations are closed"},
      {403, R"({"error":"Not from here"})", ErrorKind::Api, "Server error (403): Not from here"},
      {422, "", ErrorKind::Api, "Server error (422): Unprocessable Entity"},
      {599, "", ErrorKind::Api, "Server error (599): Registration failed"},
  };
  for (const auto& c : cases) {
    service().clear_faults();
    service().add_fault({.path_pattern = "/api/auth/register", .status = c.status, .body = c.body});
    auto response = register_account(*http, service().origin(), "newbie", "new@example.invalid", "pw-12345678");
    ASSERT_FALSE(response) << c.status;
    EXPECT_EQ(response.error().kind(), c.kind) << c.status;
    EXPECT_EQ(response.error().message(), c.message) << c.status;
  }
}

TEST_F(AccountApi, UndecodableSuccessBodiesAreHttpErrors) {
  // All are sent with status 200, so only the body can cause the failure: no JSON, no user, a
  // negative id, and one byte more than the limit.
  const std::string bodies[] = {
      "not json",
      R"({"token":"a.b.c"})",
      R"({"token":"a.b.c","user":{"id":-1,"username":"x"}})",
      std::string(kAccountBodyLimit + 1, ' '),  // an endless answer is cut, not buffered
  };
  for (const auto& body : bodies) {
    service().clear_faults();
    service().add_fault({.path_pattern = "/api/auth/login", .status = 200, .body = body});
    auto response = sign_in(*http, service().origin(), "ana", "secret-pass");
    ASSERT_FALSE(response) << body.substr(0, 60);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http) << body.substr(0, 60);
  }
}

TEST_F(AccountApi, SessionCheck) {
  auto signed_in = sign_in(*http, service().origin(), "ana", "secret-pass");
  ASSERT_TRUE(signed_in);
  auto profile = check_session(*http, service().origin(), signed_in->token);
  // Two layers: the outer one says whether the check could be made, the inner one whether there is
  // a profile. The message reads error() only when the outer one failed.
  ASSERT_TRUE(profile && *profile) << (profile ? "no profile" : profile.error().message());
  EXPECT_EQ((*profile)->username, "ana");

  // A refusal is a valid answer, "not signed in", so the call succeeds with an empty profile
  // instead of an error.
  for (int refused : {401, 403}) {
    service().clear_faults();
    service().add_fault({.path_pattern = "/api/auth/session", .status = refused, .body = R"({"message":"x"})"});
    auto none = check_session(*http, service().origin(), signed_in->token);
    ASSERT_TRUE(none) << refused;
    EXPECT_FALSE(*none) << refused;
  }
  service().clear_faults();
  // A 502 says nothing about the session, so it must be an error and not an empty profile. The
  // text is fixed, and the server's own message is left out.
  service().add_fault({.path_pattern = "/api/auth/session", .status = 502, .body = R"({"message":"ignored"})"});
  auto failed = check_session(*http, service().origin(), signed_in->token);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Server error (502): Failed to verify session with server.");

  service().clear_faults();
  // A 200 with a null user means the same as a refusal: success without a profile.
  service().add_fault({.path_pattern = "/api/auth/session", .status = 200, .body = R"({"user":null})"});
  auto empty = check_session(*http, service().origin(), signed_in->token);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
}

// A loopback port that nothing listens on.
uint16_t closed_port() {
  // The socket is bound to a port of the kernel's choice but never listens, and is closed again,
  // so a connection there is refused at once instead of timing out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(AccountApi, TransportFailuresAreNetworkOrHttp) {
  auto refused = sign_in(*http, fmt::format("https://127.0.0.1:{}", closed_port()), "ana", "pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Network);

  // The service waits 3 s while the client below gives up after 300 ms, so the timeout always
  // comes first.
  service().add_fault({.path_pattern = "/api/auth/session", .delay = std::chrono::seconds(3)});
  auto slow = check_session(*client(true, std::chrono::milliseconds(300)), service().origin(), "a.b.c");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), ErrorKind::Network);

  // The delay added above is for the session path only and does not touch registration. This
  // failure is Http, not Network, and only the start of its message is compared because the rest
  // is detail about the cause.
  auto untrusted = register_account(*client(false), service().origin(), "u", "e@x.invalid", "pw");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(untrusted.error().message().starts_with("Unexpected response from server: "));
}

}  // namespace
}  // namespace kivo
