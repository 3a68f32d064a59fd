#include "devservice/dev_service.hpp"
#include "engine_fixture.hpp"

namespace kivo::testing {
namespace {

// The engine over TLS against the substitute game service, with its real download hosts.
class DevServiceDownload : public EngineTest {
 protected:
  void SetUp() override {
    auto started = service.start({.data_dir = dir / "service", .demo_game = false, .demo_account = false});
    ASSERT_TRUE(started) << started.error().message();
    auto config = download_client_config();
    // Has to be set before the client is created from this configuration, or the TLS connections
    // would be refused.
    config.extra_ca_file = service.ca_file().string();
    client = *HttpClient::create(config);
    auto hosts = service.download_hosts();
    ASSERT_EQ(hosts.size(), 2u);
    // The engine decides by this list which hosts must not get the token.
    deploy.download_hosts = {hosts[0], hosts[1]};
    package = make_package(20 * MiB + 1);
    write_text(dir / "big.zip", package);
    service.serve_file("/client/big.zip", dir / "big.zip");
  }

  devservice::DevService service;
  std::string package;
};

TEST_F(DevServiceDownload, TokenGoesToTheServiceButNeverToItsDownloadHosts) {
  struct Case {
    std::string url;
    bool token_expected;
  };
  const Case cases[] = {
      {service.download_url("/client/big.zip"), false},
      {service.url("/client/big.zip"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Without this the second case would find the finished file of the first, and the request
    // count below would not hold.
    std::filesystem::remove(part());
    service.clear_requests();
    DownloadRequest request;
    request.bearer_token = "session-token";
    request.game_id = "brakka";
    request.url = c.url;
    request.part_path = part();
    auto result = download(request);
    ASSERT_TRUE(result) << result.error().message();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MiB of binary data.
    EXPECT_TRUE(part_bytes() == package);
    auto seen = service.requests();
    EXPECT_EQ(seen.size(), 4u);  // the probe and three chunks (20 MiB + 1 byte in 8 MiB chunks)
    for (const auto& r : seen) EXPECT_EQ(r.has_authorization, c.token_expected) << r.range.value_or("");
  }
}

TEST_F(DevServiceDownload, DroppedAndCutChunksAreFetchedAgain) {
  devservice::Fault cut;
  cut.path_pattern = "/client/big.zip";
  cut.times = 2;
  cut.cut_after = MiB;
  service.add_fault(cut);
  devservice::Fault drop;
  drop.path_pattern = "/client/big.zip";
  drop.times = 1;
  drop.drop_connection = true;
  service.add_fault(drop);
  DownloadRequest request;
  request.game_id = "brakka";
  request.url = service.download_url("/client/big.zip");
  request.part_path = part();
  auto result = download(request);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(part_bytes() == package);
}

}  // namespace
}  // namespace kivo::testing
