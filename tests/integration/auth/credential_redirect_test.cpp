// Requests that carry a password or a token never follow a redirect off their origin.
#include <gtest/gtest.h>

#include "auth/account_api.hpp"
#include "integration/download/fault_server.hpp"
#include "net/http_client.hpp"
#include "net/url_origin.hpp"

namespace kivo {
namespace {

using testing::FaultServer;

// A plain-HTTP service on loopback whose answers are redirects, beside another origin that counts what
// reaches it.
class CredentialRedirects : public ::testing::Test {
 protected:
  // Login and session redirect to the other origin, registration redirects within its own, and
  // /feed leaves the origin without carrying a secret.
  void SetUp() override {
    other.on_request([](const FaultServer::Request&) { return FaultServer::Reply{.status = 200, .body = "{}"}; });
    service.on_request([this](const FaultServer::Request& request) {
      // The answer for any path not listed below, which includes /api/auth/register-here. The 409
      // thus shows that the redirect was followed to its end.
      FaultServer::Reply reply{.status = 409, .body = R"({"message":"taken"})"};
      // A 308 keeps the method and body, so the second request is again a POST with the password.
      if (request.path == "/api/auth/register") reply = redirect(308, "/api/auth/register-here");
      if (request.path == "/api/auth/login") reply = redirect(307, other.url("/api/auth/login"));
      if (request.path == "/api/auth/session") reply = redirect(302, other.url("/api/auth/session"));
      if (request.path == "/feed") reply = redirect(302, other.url("/feed"));
      return reply;
    });
  }
  static FaultServer::Reply redirect(int status, std::string location) {
    return {.status = status, .headers = {{"Location", std::move(location)}}, .announce_length = false};
  }
  // An empty path yields the base address the API calls add their own paths to.
  std::string origin() const { return service.url(""); }

  FaultServer service{""};
  FaultServer other{""};
  std::shared_ptr<HttpClient> http = *HttpClient::create(shared_client_config());
};

TEST_F(CredentialRedirects, PasswordAndTokenStayOnTheirOrigin) {
  // The 307 would have the client repeat the POST, password included, at the other origin.
  auto signed_in = sign_in(*http, origin(), "ana", "secret-pass");
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().kind_string(), "http");
  EXPECT_NE(signed_in.error().message().find("refused a redirect"), std::string::npos) << signed_in.error().message();

  auto checked = check_session(*http, origin(), "aaa.bbb.ccc");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind_string(), "http");
  // Checked after both calls: neither the password nor the token got as far as a request there.
  EXPECT_TRUE(other.requests().empty());

  // Within the origin the request is followed, password and all.
  auto registered = register_account(*http, origin(), "ana", "ana@example.invalid", "secret-pass");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(), "Server error (409): taken");
  // One login, one session check, the registration and its redirected repeat make four.
  ASSERT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(service.requests().back().method, "POST");
  EXPECT_EQ(service.requests().back().path, "/api/auth/register-here");
}

TEST_F(CredentialRedirects, RequestsWithoutSecretsStillFollowAnywhere) {
  auto response = http->send(HttpRequest{.url = service.url("/feed")});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  // The same kind of cross-origin redirect is followed here, so the refusal depends on the request
  // carrying a secret.
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(UrlOrigin, SchemeHostAndPortMakeTheOrigin) {
  // The host is lowercased, the default port 443 is written out, and path and query are dropped.
  EXPECT_EQ(url_origin("https://Service.Test/api?x=1"), "https://service.test:443");
  EXPECT_EQ(url_origin("/moved", "http://127.0.0.1:8080/api/auth/login"), "http://127.0.0.1:8080");
  // With only a host given, the scheme comes from the base and the port from that scheme.
  EXPECT_EQ(url_origin("//other.test/x", "https://service.test/a"), "https://other.test:443");
  EXPECT_NE(url_origin("http://service.test/"), url_origin("https://service.test/"));
  EXPECT_NE(url_origin("https://service.test:8443/"), url_origin("https://service.test/"));
  EXPECT_FALSE(url_origin("not a url"));
}

}  // namespace
}  // namespace kivo
