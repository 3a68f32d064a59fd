#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "engine_fixture.hpp"
#include "held_bytes.hpp"
#include "nginx_host.hpp"
#include "support/spawned_program.hpp"

namespace kivo::testing {
namespace {

class NginxDownload : public EngineTest {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a machine without nginx reports
    // a skip and not a failure.
    if (!NginxHost::available()) GTEST_SKIP() << "nginx is not installed";
  }

  // Publishes `bytes` as root/brakka.zip and starts nginx in front of it.
  void publish(const std::string& bytes, const std::string& slow_rate = "2m") {
    package = bytes;
    write_text(dir / "www" / "brakka.zip", package);
    host = std::make_unique<NginxHost>(dir / "nginx", dir / "www", slow_rate);
    ASSERT_TRUE(host->started());
  }

  std::string package;
  std::unique_ptr<NginxHost> host;
};

TEST_F(NginxDownload, LargePackageComesInChunksSmallOneAsAStream) {
  // The 11 extra bytes give the last chunk an uneven end: the package has 20971531 bytes, so the
  // last range stops at 20971530.
  publish(make_package(20 * MiB + 11));
  DownloadRequest request;
  request.game_id = "brakka";
  request.url = host->url("/fast/brakka.zip");
  request.part_path = part();
  auto result = download(request);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(part_bytes() == package);
  auto ranges = host->logged_ranges();
  // Only the probe has a fixed place in the log. The chunks run in parallel and finish in any
  // order, so they are sorted, as text, which puts 16777216 before 8388608.
  std::sort(ranges.begin() + 1, ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-0", "bytes=0-8388607", "bytes=16777216-20971530",
                                              "bytes=8388608-16777215"}));

  // Under the threshold: the probe, then one plain request.
  std::filesystem::remove(part());
  write_text(dir / "www" / "brakka.zip", package.substr(0, MiB));
  ASSERT_TRUE(download(request));
  EXPECT_TRUE(part_bytes() == package.substr(0, MiB));
  ranges = host->logged_ranges();
  EXPECT_EQ(std::vector<std::string>(ranges.end() - 2, ranges.end()), (std::vector<std::string>{"bytes=0-0", "-"}));
}

class KivoctlDownload : public NginxDownload {
 protected:
  // Starts `kivoctl download` on the throttled URL and waits until at least one chunk is recorded.
  std::unique_ptr<SpawnedProgram> start_and_await_first_chunk() {
    auto child = start_kivoctl(dir / "home", {"download", host->url("/slow/brakka.zip"), part().string()});
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(eventually([&] { return (recorded_chunks() & 0xFF) != 0; }, std::chrono::seconds(60)));
    return child;
  }
  uint8_t recorded_chunks() const {
    auto state = read_file(resume_state_path(part()));
    return state && state->size() == 25 ? static_cast<uint8_t>((*state)[24]) : 0;
  }
  // Runs the same command against the unthrottled URL and checks that nothing the part file's records
  // held (whole chunks, and what was written of the chunks in flight) came again, and that the rerun
  // fetched every other byte once.
  void resume_and_check() {
    const auto held = held_bytes(part());
    const size_t before = host->logged_ranges().size();
    auto again = start_kivoctl(dir / "home", {"download", host->url("/fast/brakka.zip"), part().string()});
    int status = again->wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(dir / "home" / "stderr");
    EXPECT_TRUE(part_bytes() == package);
    auto state = read_resume_state(part());  // kept, every chunk marked, until the file is consumed
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->all_complete());
    auto ranges = host->logged_ranges();
    uint64_t held_total = 0, fetched_total = 0;
    for (const auto& h : held) held_total += h.last + 1 - h.first;
    for (auto it = ranges.begin() + static_cast<long>(before); it != ranges.end(); ++it) {
      const auto asked = asked_bytes(*it, package.size());
      if (!asked) continue;
      fetched_total += asked->last + 1 - asked->first;
      for (const auto& h : held) EXPECT_FALSE(h.overlaps(*asked)) << *it << " asks for held bytes " << h.first << "-" << h.last;
    }
    EXPECT_EQ(fetched_total, package.size() - held_total);
  }
};

TEST_F(KivoctlDownload, KilledMidTransferResumesWithoutRefetchingRecordedChunks) {
  publish(make_package(64 * MiB), "4m");
  auto child = start_and_await_first_chunk();
  child->signal(SIGKILL);
  child->wait();
  ASSERT_NE(recorded_chunks(), 0xFF) << "the download finished before it could be interrupted";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nginx logs the cut connections
  resume_and_check();
}

TEST_F(KivoctlDownload, CtrlCCancelsAndLeavesTheStateForTheNextRun) {
  publish(make_package(64 * MiB), "4m");
  auto child = start_and_await_first_chunk();
  child->signal(SIGINT);
  int status = child->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(read_text(dir / "home" / "stderr").find("Cancelled."), std::string::npos);
  ASSERT_NE(recorded_chunks(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  resume_and_check();
}

}  // namespace
}  // namespace kivo::testing
