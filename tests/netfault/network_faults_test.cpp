// kivoctl downloading from nginx over a real, capped link between two network namespaces, through the
// faults players' networks have: a partition, TCP resets, a host that restarts, a kill and a rerun that
// starts while the host is down, a long lossy link. Each ends with the package whole, having fetched
// (almost) nothing twice: a counter at the client's end of the link says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "fault_server.hpp"
#include "held_bytes.hpp"
#include "net_lab.hpp"
#include "nginx_host.hpp"
#include "support/spawned_program.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kPackageSize = 32 * MiB;

class NetworkFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetLab::available() || !NginxHost::available()) GTEST_SKIP() << "needs root, nftables, vde2 and nginx";
  }

  void make_lab(NetLab::Link link = {}, uint64_t package_size = kPackageSize) {
    lab = std::make_unique<NetLab>(dir / "lab", link);
    ASSERT_TRUE(lab->up());
    package = make_package(package_size);
    write_text(dir / "www" / "brakka.zip", package);
    NginxHost::Options options;
    options.address = NetLab::host_address();
    options.port = 8080;
    options.prefix = lab->host();
    host = std::make_unique<NginxHost>(dir / "nginx", dir / "www", options);
    ASSERT_TRUE(host->started());
  }

  std::filesystem::path part() const { return dir / "brakka-1.0.zip.part"; }

  std::unique_ptr<SpawnedProgram> start_download() const {
    return start_kivoctl(dir / "home",
                         {"--events", "download", host->url("/fast/brakka.zip"), part().string(), "--expected-size",
                          std::to_string(package.size())},
                         lab->client());
  }

  // The share of the package the part file's records hold for sure.
  double held_share() const {
    uint64_t held = 0;
    for (const auto& range : held_bytes(part())) held += range.last + 1 - range.first;
    return static_cast<double>(held) / static_cast<double>(package.size());
  }
  bool reaches(double share, std::chrono::seconds limit = 60s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (held_share() < share) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The download ends by itself, with the package whole.
  void expect_finished(SpawnedProgram& download) const {
    const int status = download.wait_for(120s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_text(dir / "home" / "stderr");
    EXPECT_TRUE(sha256_of(read_text(part())) == sha256_of(package));
  }

  // What arrived beyond the package itself (the requests' headers make a few hundred bytes of it).
  double served_twice() const {
    return static_cast<double>(lab->arrived_bytes()) / static_cast<double>(package.size()) - 1.0;
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    std::ifstream events(dir / "home" / "stderr");
    std::string line;
    while (std::getline(events, line)) {
      auto event = parse_json(line);
      if (!event.is_discarded() && event.value("event", "") == "patch-state") out.push_back(event["payload"]["phase"]);
    }
    return out;
  }

  TempDir dir;
  std::string package;
  std::unique_ptr<NetLab> lab;
  std::unique_ptr<NginxHost> host;
};

// Longer than the link watch's ten seconds of silence: the job says it waits, and carries on by itself.
TEST_F(NetworkFaults, PartitionIsWaitedOutAndTheDownloadCarriesOn) {
  make_lab();
  auto download = start_download();
  ASSERT_TRUE(reaches(0.25));
  lab->partition(true);
  std::this_thread::sleep_for(13s);
  lab->partition(false);
  expect_finished(*download);
  const auto seen = phases();
  const auto waiting = std::find(seen.begin(), seen.end(), "waiting");
  ASSERT_NE(waiting, seen.end());
  EXPECT_NE(std::find(waiting, seen.end(), "downloading"), seen.end());
  EXPECT_LE(served_twice(), 0.01);
}

TEST_F(NetworkFaults, ResetsLoseNoBytesOnRecord) {
  make_lab();
  auto download = start_download();
  for (double share : {0.2, 0.45, 0.7}) {
    ASSERT_TRUE(reaches(share));
    lab->reset_connections();
  }
  expect_finished(*download);
  EXPECT_LE(served_twice(), 0.01);
}

TEST_F(NetworkFaults, HostThatRestartsIsContinued) {
  make_lab();
  auto download = start_download();
  ASSERT_TRUE(reaches(0.3));
  host->stop();
  std::this_thread::sleep_for(2s);
  host->start();
  expect_finished(*download);
  EXPECT_LE(served_twice(), 0.01);
}

// A run that dies (or is asked to stop) part-way, and a rerun; the second case's rerun starts while the
// host is still down. A killed run loses what it had received in its last few milliseconds, a fixed
// amount rather than a share, so the package here has a real one's size.
TEST_F(NetworkFaults, RerunAfterAnEndPartWayFetchesOnlyWhatWasMissing) {
  struct Case {
    const char* name;
    int signal;
    std::chrono::seconds host_down_at_rerun;
  };
  const Case cases[] = {{"SIGTERM, host up", SIGTERM, 0s}, {"SIGKILL, host down for the rerun's first 8 s", SIGKILL, 8s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    lab.reset();
    std::filesystem::remove_all(dir.path());
    make_lab({}, 64 * MiB);
    auto first = start_download();
    ASSERT_TRUE(reaches(0.4));
    first->signal(c.signal);
    first->wait_for(30s);
    if (c.host_down_at_rerun > 0s) host->stop();
    auto rerun = start_download();
    if (c.host_down_at_rerun > 0s) {
      std::this_thread::sleep_for(c.host_down_at_rerun);
      host->start();
    }
    expect_finished(*rerun);
    EXPECT_LE(served_twice(), 0.01);
  }
}

TEST_F(NetworkFaults, LongLossyLinkBringsThePackageWhole) {
  make_lab({8'000'000, 40, 1.0});
  auto download = start_download();
  expect_finished(*download);
  EXPECT_LE(served_twice(), 0.01);
}

}  // namespace
}  // namespace kivo::testing
