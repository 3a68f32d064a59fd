// A package served by two hosts: one that refuses, cuts its bodies short, stalls or stops is left for the
// other for the rest of the download, which takes up its chunks where they stopped.
#include <atomic>
#include <thread>

#include "engine_fixture.hpp"

namespace kivo::testing {
namespace {

using Reply = FaultServer::Reply;
using Request = FaultServer::Request;

class MirrorDownload : public EngineTest {
 protected:
  // The chunk requests a host saw.
  static size_t chunk_requests(const FaultServer& server) { return chunk_ranges(server).size(); }
};

TEST_F(MirrorDownload, HostThatFailsIsLeftAndTheOtherTakesUpItsChunks) {
  const std::string package = make_package(48 * MiB);
  std::atomic<bool> finished{false};  // ends the stalls, so the hosts can stop
  struct Case {
    const char* name;
    std::function<Reply(const FaultServer&, const Request&, int)> mirror;  // the mirror's n-th chunk request
  };
  const Case cases[] = {
      {"refuses", [](const FaultServer& s, const Request& q, int) {
         if (q.header("range") == "bytes=0-0") return s.serve(q);
         Reply r;
         r.status = 503;
         return r;
       }},
      {"not found", [](const FaultServer&, const Request&, int) {
         Reply r;
         r.status = 404;
         return r;
       }},
      {"cuts its bodies short", [](const FaultServer& s, const Request& q, int) {
         Reply r = s.serve(q);
         r.cut_after = MiB;
         return r;
       }},
      {"stalls after its first bytes", [&finished](const FaultServer& s, const Request& q, int n) {
         Reply r = s.serve(q);
         if (n == 0) return r;
         auto sent = std::make_shared<int>(0);
         r.before_piece = [sent, &finished] {
           if (++*sent > 4)
             while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         };
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    finished = false;
    FaultServer good(package);
    FaultServer mirror(package);
    std::atomic<int> mirror_chunks{0};
    std::atomic<bool> crawl{true};
    good.on_request([&](const Request& q) {
      Reply r = good.serve(q);
      if (crawl) r.piece_delay = std::chrono::milliseconds(2);  // both hosts get chunks before it ends
      return r;
    });
    mirror.on_request([&](const Request& q) {
      const int n = q.header("range") == "bytes=0-0" ? 0 : mirror_chunks++;
      return c.mirror(mirror, q, n);
    });
    auto request = request_for(good, 48 * MiB);
    request.mirrors = {mirror.url()};
    auto result = download(request);
    crawl = false;
    finished = true;
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(part_bytes() == package);
    // The mirror had its chances before it was left, a few transfers at most, not a retry per chunk.
    EXPECT_LE(chunk_requests(mirror), 4u);
  }
}

// A first host that refuses the probe is left at once; its mirror serves the whole download.
TEST_F(MirrorDownload, RefusingFirstHostLeavesTheDownloadToItsMirror) {
  const std::string package = make_package(20 * MiB);
  FaultServer gone(package);
  gone.on_request([](const Request&) {
    Reply r;
    r.status = 404;
    return r;
  });
  FaultServer mirror(package);
  auto request = request_for(gone, 20 * MiB);
  request.mirrors = {mirror.url()};
  ASSERT_TRUE(download(request));
  EXPECT_TRUE(part_bytes() == package);
  EXPECT_EQ(gone.requests().size(), 1u);
  EXPECT_EQ(chunk_requests(mirror), 3u);
}

// A mirror stopped in the middle of the download: its connections are refused, and the other host
// continues its chunks from their first missing byte.
TEST_F(MirrorDownload, StoppedMirrorsChunksAreContinuedByTheOtherHost) {
  const std::string package = make_package(48 * MiB);
  FaultServer good(package);
  std::atomic<bool> released{false};
  good.on_request([&](const Request& q) { return good.serve_crawling_until(q, released); });
  auto mirror = std::make_unique<FaultServer>(package);
  FaultServer* serving = mirror.get();  // valid while its connections run, also while it stops
  serving->on_request([&, serving](const Request& q) { return serving->serve_crawling_until(q, released); });
  auto request = request_for(good, 48 * MiB);
  request.mirrors = {mirror->url()};
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(request); });
  ASSERT_TRUE(eventually([&] { return chunk_requests(*mirror) >= 2 && mirror->served() > 2 * MiB; }));
  const uint64_t from_mirror = mirror->served();
  mirror.reset();  // stopped: its connections end, new ones are refused
  released = true;
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_TRUE(part_bytes() == package);
  // What the mirror had sent was kept, bar what was still on its way when it stopped.
  EXPECT_LE(good.served(), 48 * MiB - from_mirror + 2 * MiB);
}

}  // namespace
}  // namespace kivo::testing
