/*
 * Checks where the development service listens and how clients come to accept it. It must refuse
 * hosts that are not loopback, serve on IPv6 loopback, and present TLS that works only for a
 * client holding its authority. The deployment file must agree with the running service about
 * origin, hosts and authority file.
 */
#include <gtest/gtest.h>

#include "devservice_test_support.hpp"

namespace kivo::devservice::testing {
namespace {

using kivo::testing::TempDir;

TEST(DevServiceAddress, RefusesAddressesOutsideLoopback) {
  // Covers both wildcard addresses, a LAN address, a host name and the empty string.
  for (const char* host : {"0.0.0.0", "192.168.1.10", "::", "example.com", ""}) {
    TempDir dir;
    DevService service;
    auto started = service.start({.data_dir = dir.path(), .host = host, .demo_game = false, .demo_account = false});
    ASSERT_FALSE(started) << host;
    // Checking the text keeps a start that failed for some other reason, such as a bind error,
    // from passing.
    EXPECT_NE(started.error().message().find("loopback only"), std::string::npos) << started.error().message();
  }
}

TEST(DevServiceAddress, ServesOnIpv6LoopbackToo) {
  TempDir dir;
  DevService service;
  ASSERT_TRUE(service.start({.data_dir = dir.path(), .host = "::1", .https = false, .demo_game = false, .demo_account = false}));
  // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
  // the port.
  EXPECT_TRUE(service.origin().starts_with("http://[::1]:")) << service.origin();
  auto client = HttpClient::create(shared_client_config());
  ASSERT_TRUE(client);
  auto r = (*client)->send(HttpRequest{.url = service.url("/api/launcher/feed")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status(), 200);
}

struct DevServiceTls : ServiceFixture {};

TEST_F(DevServiceTls, HttpsWorksWithItsAuthorityAndFailsWithoutIt) {
  start({.demo_game = false, .demo_account = false});
  EXPECT_EQ(get("/api/launcher/feed").status(), 200);
  // Also under the download host names the deployment file announces.
  for (const auto& host : service.download_hosts()) {
    auto r = client->send(HttpRequest{.url = "https://" + host + "/api/launcher/feed"});
    ASSERT_TRUE(r) << host << ": " << r.error().message();
    EXPECT_EQ(r->status(), 200);
  }
  // This client is built from the shared configuration without the service's authority, so the
  // same URL that worked above must now fail.
  auto untrusting = HttpClient::create(shared_client_config());
  ASSERT_TRUE(untrusting);
  auto refused = (*untrusting)->send(HttpRequest{.url = service.url("/api/launcher/feed")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
}

TEST_F(DevServiceTls, DeploymentFileNamesOriginHostsAndAuthority) {
  start({.demo_game = false, .demo_account = false});
  // Read back from disk, since the file is what other programs get to see.
  auto deploy = Json::parse(kivo::testing::read_text(service.deploy_file()));
  EXPECT_EQ(deploy["service_origin"], service.origin());
  EXPECT_EQ(deploy["download_hosts"].size(), 2u);
  EXPECT_EQ(deploy["ca_file"], service.ca_file().string());
  EXPECT_EQ(deploy["game_server"], "127.0.0.1");
  // Package hosts never receive the session token, so they must differ from the service's own host.
  for (const auto& host : deploy["download_hosts"])
    EXPECT_EQ(service.origin().find("://" + host.get<std::string>()), std::string::npos) << host;
}

}  // namespace
}  // namespace kivo::devservice::testing
