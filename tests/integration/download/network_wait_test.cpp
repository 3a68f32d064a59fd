// Downloads that wait for the network instead of failing: hosts that cannot be reached, outages that
// end, a system without a network, a machine that wakes from a suspend.
#include <atomic>
#include <thread>

#include "app/network_state.hpp"
#include "engine_fixture.hpp"
#include "held_bytes.hpp"
#include "support/loopback_port.hpp"

namespace kivo::testing {
namespace {

using Reply = FaultServer::Reply;
using Request = FaultServer::Request;

// What the system says, as the test sets it.
class SetNetwork final : public NetworkMonitor {
 public:
  bool metered() override { return false; }
  bool available() override { return up; }
  void on_change(std::function<void()> changed) override { changed_ = std::move(changed); }
  void set(bool available) {
    up = available;
    changed_();
  }
  std::atomic<bool> up{true};

 private:
  std::function<void()> changed_;
};

class WakingMachine final : public SleepWatch {
 public:
  void on_wake(std::function<void()> woke) override { woke_ = std::move(woke); }
  void start() override {}
  void wake() { woke_(); }

 private:
  std::function<void()> woke_;
};

class NetworkWait : public EngineTest {
 protected:
  NetworkWait() {
    app.network = std::make_shared<NetworkState>(monitor, events, nullptr, machine);
  }

  std::string unreachable_url() const { return "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/brakka.zip"; }
  bool saw_phase(const std::string& phase) const {
    auto all = phases();
    return std::find(all.begin(), all.end(), phase) != all.end();
  }

  std::shared_ptr<SetNetwork> monitor = std::make_shared<SetNetwork>();
  std::shared_ptr<WakingMachine> machine = std::make_shared<WakingMachine>();
};

// With the network up and the host gone, a download gives up after the link watch's bounded time with
// the Network error, whatever the package's size (a per-chunk retry budget would take days for 20 GB),
// and keeps the part file and its records for the next run.
TEST_F(NetworkWait, UnreachableHostIsGivenUpAfterABoundedTimeKeepingEverything) {
  struct Case {
    const char* name;
    uint64_t size;
    bool recorded;  // an earlier run sized the file and recorded its first chunk
  };
  const Case cases[] = {
      {"48 MiB, nothing yet", 48 * MiB, false},
      {"48 MiB recorded", 48 * MiB, true},
      {"20 GiB recorded", uint64_t{20} << 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    events->clear();
    if (c.recorded) {
      write_text(part(), "");
      std::filesystem::resize_file(part(), c.size);  // sparse
      auto map = ChunkMap::all_missing(c.size, 8 * MiB);
      map->mark_complete(0);
      ASSERT_TRUE(save_resume_state(*map, resume_state_path(part())));
    }
    DownloadRequest request;
    request.expected_size = c.size;
    request.game_id = "brakka";
    request.url = unreachable_url();
    request.part_path = part();
    auto result = download(request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::Network)) << result.error().message();
    EXPECT_TRUE(saw_phase("waiting"));
    if (c.recorded) {
      EXPECT_EQ(std::filesystem::file_size(part()), c.size);
      auto kept = read_resume_state(part());
      ASSERT_TRUE(kept);
      EXPECT_TRUE(kept->is_complete(0));
    }
  }
}

// The host goes silent mid-download (its connections hang, new ones get no answer) and comes back: the
// job waits, says so, and carries on by itself, fetching no byte twice and spending no retry.
TEST_F(NetworkWait, OutageThatEndsIsWaitedOutAndNothingIsFetchedTwice) {
  FaultServer server(make_package(40 * MiB));
  std::atomic<bool> down{false};
  std::atomic<bool> released{false};
  server.on_request([&](const Request& q) {
    if (down) {
      Reply r;
      r.drop_connection = true;
      return r;
    }
    Reply r = server.serve(q);
    r.before_piece = [&] {
      while (down && !released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    return r;
  });
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 40 * MiB); });
  ASSERT_TRUE(eventually([&] { return !held_bytes(part()).empty(); }));
  down = true;
  ASSERT_TRUE(eventually([&] { return saw_phase("waiting"); }));
  down = false;
  released = true;
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_TRUE(part_bytes() == server.package());
  EXPECT_EQ(phases().back(), "downloading");
  // Every byte once, besides what hanging connections had on their way if they were dropped (loopback
  // socket buffers hold megabytes; fetching the chunks in flight again from their starts would cost 20).
  EXPECT_LE(server.served(), 40 * MiB + 8 * MiB);
}

// While the system says it has no network, the job waits as long as it takes (no give-up), and goes on
// at once when the network is back.
TEST_F(NetworkWait, WithoutANetworkTheJobWaitsUntilItComesBack) {
  FaultServer server(make_package(20 * MiB));
  server.stop_listening();
  monitor->set(false);
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 20 * MiB); });
  ASSERT_TRUE(eventually([&] { return saw_phase("waiting"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // past the give-up time of a network that is up
  EXPECT_FALSE(result.has_value());
  server.listen_again();
  monitor->set(true);
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_TRUE(part_bytes() == server.package());
}

// After a suspend the open connections are dead, though their own time-outs would take long to say so:
// the wake-up makes them afresh at once, each continuing from its first missing byte.
TEST_F(NetworkWait, WakeUpReconnectsTransfersAtOnce) {
  client = *HttpClient::create([] {
    auto c = download_client_config();
    c.read_idle_timeout = std::chrono::milliseconds(0);  // only the wake-up can end a hanging transfer
    return c;
  }());
  delays = Tuning{1.0};  // the link watch's silence thresholds at their production values
  FaultServer server(make_package(20 * MiB));
  std::atomic<int> transfers{0};
  std::atomic<bool> finished{false};
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    if (q.header("range") != "bytes=0-0" && transfers++ < 3) {
      // The first transfers hang after their first MiB, as connections across a suspend do.
      auto sent = std::make_shared<int>(0);
      r.before_piece = [&, sent] {
        if (++*sent > 16)
          while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      };
    }
    return r;
  });
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 20 * MiB); });
  ASSERT_TRUE(eventually([&] { return transfers == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  machine->wake();
  const bool reconnected = eventually([&] { return transfers > 3; }, std::chrono::seconds(8));
  if (reconnected) worker.join();
  finished = true;
  if (!reconnected) worker.join();
  ASSERT_TRUE(reconnected);
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_TRUE(part_bytes() == server.package());
  const auto ranges = server.ranges();
  for (auto it = ranges.begin() + 4; it != ranges.end(); ++it)
    EXPECT_NE(asked_bytes(*it, 20 * MiB)->first % (8 * MiB), 0u) << *it << " came again from its chunk's start";
}

}  // namespace
}  // namespace kivo::testing
