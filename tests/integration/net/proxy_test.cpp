#include <fmt/format.h>

#include "integration/auth/service_fixture.hpp"
#include "patcher/download/download_package.hpp"
#include "support/loopback_port.hpp"
#include "support/proxy_peer.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::occurrences;
using testing::ProxyPeer;
using testing::TempDir;

constexpr const char* kNetworkError =
    R"({"kind":"network","message":"Could not reach the server. Check your internet connection and try again."})";

// kivoctl signs in, asks for a launcher update and downloads a file; every road goes through the proxy
// that the environment or the desktop names, and no_proxy exempts what it lists.
class Proxies : public testing::AuthServiceTest {
 protected:
  static void SetUpTestSuite() {
    AuthServiceTest::SetUpTestSuite();
    testing::write_text(service().www_dir() / "client/extra.bin", std::string(300000, 'k'));
  }

  testing::ShellRun kivoctl(const std::string& args, const std::string& env) {
    return kivoctl_in(home, args, "secret-pass\n", "2>&1", env);
  }

  // GNOME's proxy settings in GLib's keyfile back end: `section` is "https" or "socks".
  std::string desktop_proxy(const std::string& section, uint16_t port) {
    testing::write_text(home.path() / "config/glib-2.0/settings/keyfile",
                        fmt::format("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                                    "[system/proxy/{}]\nhost='127.0.0.1'\nport={}\n",
                                    section, port));
    return "XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile ";
  }

  std::string service_port() const { return std::to_string(service().port()); }

  TempDir home;
};

TEST_F(Proxies, EnvironmentAndDesktopProxiesCarryTheServiceAndTheSelfUpdate) {
  ProxyPeer http(ProxyPeer::Kind::Http, home.path() / "tinyproxy");
  ProxyPeer socks(ProxyPeer::Kind::Socks5, home.path() / "microsocks");
  ASSERT_TRUE(http.started() && socks.started());
  struct Case {
    std::string name;
    std::function<std::string()> env;
    ProxyPeer& used;
    std::string carried;  // what the used proxy's log shows for the service
  } cases[] = {
      {"https_proxy", [&] { return fmt::format("https_proxy='{}' ", http.url()); }, http, "CONNECT 127.0.0.1:"},
      {"all_proxy SOCKS5", [&] { return fmt::format("all_proxy='{}' ", socks.url()); }, socks, "connected to 127.0.0.1:"},
      {"desktop https", [&] { return desktop_proxy("https", http.port()); }, http, "CONNECT 127.0.0.1:"},
      {"desktop SOCKS", [&] { return desktop_proxy("socks", socks.port()); }, socks, "connected to 127.0.0.1:"},
      // The environment decides alone when it names a proxy, also with the desktop's settings present.
      {"environment first", [&] { return desktop_proxy("https", http.port()) + fmt::format("all_proxy='{}' ", socks.url()); },
       socks, "connected to 127.0.0.1:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto http_before = http.log().size(), socks_before = socks.log().size();
    const auto env = c.env();
    auto login = kivoctl("login ana --password-stdin", env);
    EXPECT_EQ(login.status, 0) << login.out;
    auto update = kivoctl("self-update --check", env);
    EXPECT_EQ(update.out.find("network"), std::string::npos) << update.out;
    const auto log = c.used.log().substr(&c.used == &http ? http_before : socks_before);
    EXPECT_NE(log.find(c.carried + service_port()), std::string::npos) << log;
    // Two starts, each through the proxy: the sign-in, then the update check.
    EXPECT_GE(occurrences(log, c.carried), 2u) << log;
    const auto& other = &c.used == &http ? socks : http;
    EXPECT_EQ(other.log().size(), &other == &http ? http_before : socks_before) << other.log();
  }
}

TEST_F(Proxies, NoProxyExemptsItsHosts) {
  ProxyPeer http(ProxyPeer::Kind::Http, home.path() / "tinyproxy");
  ASSERT_TRUE(http.started());
  const auto dead = fmt::format("http://127.0.0.1:{}", testing::free_loopback_port());
  for (const auto& env : {fmt::format("https_proxy='{}' no_proxy=127.0.0.1 ", dead),
                          desktop_proxy("https", http.port()) + "no_proxy=127.0.0.1 "}) {
    SCOPED_TRACE(env);
    auto login = kivoctl("login ana --password-stdin", env);
    EXPECT_EQ(login.status, 0) << login.out;
  }
  EXPECT_EQ(http.log().find("CONNECT 127.0.0.1"), std::string::npos) << http.log();
}

TEST_F(Proxies, AProxyThatIsDownOrRefusesIsTheNetworkBeingUnreachable) {
  ProxyPeer refusing_http(ProxyPeer::Kind::Http, home.path() / "tinyproxy", true);
  ProxyPeer refusing_socks(ProxyPeer::Kind::Socks5, home.path() / "microsocks", true);
  ASSERT_TRUE(refusing_http.started() && refusing_socks.started());
  const auto down = testing::free_loopback_port();
  for (const auto& env : {fmt::format("https_proxy='http://127.0.0.1:{}' ", down),
                          fmt::format("all_proxy='socks5h://127.0.0.1:{}' ", down),
                          fmt::format("https_proxy='{}' ", refusing_http.url()),
                          fmt::format("all_proxy='{}' ", refusing_socks.url()), desktop_proxy("https", down),
                          desktop_proxy("socks", refusing_socks.port())}) {
    SCOPED_TRACE(env);
    auto login = kivoctl("login ana --password-stdin", env);
    EXPECT_NE(login.status, 0);
    EXPECT_NE(login.out.find(kNetworkError), std::string::npos) << login.out;
  }
  EXPECT_NE(refusing_http.log().find("Unauthorized connection"), std::string::npos) << refusing_http.log();
}

// Through a proxy the session token still goes only where the host rule lets it: here the service's
// name "localhost" is a package host (never given the token) and its address 127.0.0.1 is not. The
// client asks for the proxy per request, as it does the desktop's, in the range probe and in every
// parallel chunk.
TEST_F(Proxies, TheTokenHostRuleHoldsThroughAProxy) {
  ProxyPeer http(ProxyPeer::Kind::Http, home.path() / "tinyproxy");
  ASSERT_TRUE(http.started());
  auto config = download_client_config();
  config.extra_ca_file = service().ca_file().string();
  config.proxy_for = [&](std::string_view) { return std::optional<std::string>(http.url()); };
  auto client = HttpClient::create(config);
  ASSERT_TRUE(client) << client.error().message();
  Deployment deploy = Deployment::compiled_in();
  deploy.download_hosts = {"localhost:" + service_port(), "packages.localhost:" + service_port()};
  service().clear_requests();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    DownloadRequest request;
    request.bearer_token = "token-for-the-service";
    request.url = fmt::format("https://{}:{}/client/extra.bin", host, service_port());
    request.part_path = home.path() / ("extra-" + host + ".part");
    auto got = download_package(request, JobReporter(), nullptr, nullptr, JobFlags{}, **client,
                                {.parallel_threshold = 65536, .chunk_size = 65536, .max_connections = 3}, Tuning{}, deploy);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, 300000u);
  }
  size_t to_address = 0, to_name = 0;
  for (const auto& r : service().requests()) {
    if (r.path != "/client/extra.bin") continue;
    const bool package_host = r.host.starts_with("localhost");
    EXPECT_EQ(r.has_authorization, !package_host) << r.method << " " << r.host;
    (package_host ? to_name : to_address)++;
  }
  // The probe and the chunks (which may go as one request for a run of them).
  EXPECT_GE(to_address, 2u);
  EXPECT_GE(to_name, 2u);
  EXPECT_GE(occurrences(http.log(), "CONNECT localhost:" + service_port()), 2u) << http.log();
  EXPECT_GE(occurrences(http.log(), "CONNECT 127.0.0.1:" + service_port()), 2u) << http.log();
}

}  // namespace
}  // namespace kivo
