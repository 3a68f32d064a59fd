/*
 * Drives the development service over plain HTTP with one generated 300000-byte file and checks
 * what a download client depends on: range answers, the request log, planned faults and parallel
 * fetching. The fixture starts the service without TLS, game or account and writes the file where
 * the service publishes it, and most checks go through its fetch helper. Faults are queued on the
 * service and used up by later requests, so the order of requests within a fault test matters.
 */
#include <gtest/gtest.h>

#include "devservice_test_support.hpp"

namespace kivo::devservice::testing {
namespace {

struct DevServiceFiles : ServiceFixture {
  std::string content;
  void SetUp() override {
    start({.https = false, .demo_game = false, .demo_account = false});
    // 251 is prime, so the pattern repeats only every 251 bytes: a slice shifted by a few bytes
    // has different content and fails the comparison.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7 % 251));
    kivo::testing::write_text(service.www_dir() / "client" / "pkg.zip", content);
  }
  // A null range sends no Range header at all. A transport failure is recorded as a test failure
  // and yields an empty response, so tests that expect a failed transfer call client->send
  // themselves.
  HttpResponse fetch(const char* range, const std::string& method = "GET") {
    HttpHeaders headers;
    if (range) headers.emplace_back("Range", range);
    auto r = client->send(HttpRequest{.method = method, .url = service.download_url("/client/pkg.zip"), .headers = headers});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : HttpResponse{};
  }
};

TEST_F(DevServiceFiles, AnswersByteRanges) {
  struct Case {
    const char* range;
    uint16_t status;
    std::string content_range;
    // The slice of content the body must equal; a length of 0 demands an empty body.
    size_t first, length;
  };
  const Case cases[] = {
      {nullptr, 200, "", 0, 300000},
      {"bytes=0-0", 206, "bytes 0-0/300000", 0, 1},
      {"bytes=100-199", 206, "bytes 100-199/300000", 100, 100},
      {"bytes=299990-", 206, "bytes 299990-299999/300000", 299990, 10},
      {"bytes=299990-400000", 206, "bytes 299990-299999/300000", 299990, 10},
      {"bytes=-5", 206, "bytes 299995-299999/300000", 299995, 5},
      {"bytes=300000-", 416, "bytes */300000", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 300000},  // several ranges: the whole file
  };
  for (const auto& c : cases) {
    auto r = fetch(c.range);
    EXPECT_EQ(r.status(), c.status) << (c.range ? c.range : "none");
    // A missing header reads as "", so the rows with status 200 also check that no Content-Range
    // is sent.
    EXPECT_EQ(r.head.header("Content-Range").value_or(""), c.content_range) << (c.range ? c.range : "none");
    EXPECT_EQ(r.body, content.substr(c.first, c.length)) << (c.range ? c.range : "none");
  }
  // HEAD must announce the full length while carrying no body.
  auto head = fetch(nullptr, "HEAD");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.head.content_length, 300000u);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(get("/client/missing.zip").status(), 404);
  // A path that climbs above the root must end in 404 as well, not in the contents of a data file.
  EXPECT_EQ(get("/../accounts.json").status(), 404);
}

TEST_F(DevServiceFiles, ServesMappedFilesAndLogsRequests) {
  auto outside = dir.path() / "elsewhere.bin";
  kivo::testing::write_text(outside, "mapped bytes");
  service.serve_file("/downloads/client/patch/a/b.dll", outside);
  // Empties the log so that the single entry expected below is the request made here.
  service.clear_requests();
  // Offset 7 is the "b" after "mapped ", so the open range yields "bytes".
  EXPECT_EQ(get("/downloads/client/patch/a/b.dll", {{"Authorization", "Bearer x"}, {"Range", "bytes=7-"}}).body, "bytes");
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/downloads/client/patch/a/b.dll");
  EXPECT_EQ(log[0].range, "bytes=7-");
  EXPECT_TRUE(log[0].has_authorization);
  EXPECT_EQ(log[0].status, 206);
}

TEST_F(DevServiceFiles, PlannedStatusAppliesGivenTimesThenNormalAnswerReturns) {
  // The first two requests use up the fault, one checked by status and one by body; the third gets
  // the ordinary 206.
  service.add_fault({.path_pattern = "/client/*", .times = 2, .status = 503, .body = "{\"message\":\"busy\"}"});
  EXPECT_EQ(fetch("bytes=0-0").status(), 503);
  EXPECT_EQ(fetch("bytes=0-0").body, "{\"message\":\"busy\"}");
  EXPECT_EQ(fetch("bytes=0-0").status(), 206);
  // A planned 416 still has to name the file's real size in Content-Range, although bytes 0-0
  // exist.
  service.add_fault({.path_pattern = "/client/pkg.zip", .status = 416});
  auto refused = fetch("bytes=0-0");
  EXPECT_EQ(refused.status(), 416);
  EXPECT_EQ(refused.head.header("Content-Range"), "bytes */300000");
  service.clear_faults();
  EXPECT_EQ(fetch("bytes=0-0").status(), 206);
}

TEST_F(DevServiceFiles, FaultsShapeTheTransfer) {
  service.add_fault({.path_pattern = "/client/pkg.zip", .times = 1, .ignore_range = true});
  // With the range ignored, asking for 10 bytes brings status 200 and all 300000.
  auto whole = fetch("bytes=10-19");
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.body.size(), content.size());

  service.add_fault({.path_pattern = "/client/pkg.zip", .times = 1, .cut_after = 1000});
  auto cut = client->send(HttpRequest{.url = service.download_url("/client/pkg.zip")});
  ASSERT_FALSE(cut);  // announced 300000 bytes, sent 1000
  EXPECT_EQ(cut.error().kind(), ErrorKind::Http);

  service.add_fault({.path_pattern = "/client/pkg.zip", .times = 1, .drop_connection = true});
  auto dropped = client->send(HttpRequest{.url = service.download_url("/client/pkg.zip")});
  ASSERT_FALSE(dropped);
  // A dropped connection is still logged, with status 0 because no answer went out.
  EXPECT_EQ(service.requests().back().status, 0);

  service.add_fault({.path_pattern = "/client/pkg.zip", .times = 1, .delay = std::chrono::milliseconds(50),
                     .bytes_per_second = 100000});
  // 10000 bytes at 100000 bytes per second take about a tenth of a second; pacing must not alter
  // the bytes.
  auto slow = fetch("bytes=0-9999");
  EXPECT_EQ(slow.status(), 206);
  EXPECT_EQ(slow.body, content.substr(0, 10000));
  EXPECT_EQ(fetch(nullptr).body, content);  // every fault used up
}

TEST_F(DevServiceFiles, ParallelRangesReassembleTheFile) {
  constexpr size_t kParts = 8;
  std::vector<std::string> parts(kParts);
  std::vector<std::thread> workers;
  // 300000 / 8 = 37500, so the first range is 0-37499 and the last 262500-299999. The last one
  // runs to the end of the file, which would also take in a remainder.
  size_t part = content.size() / kParts;
  for (size_t i = 0; i < kParts; ++i)
    workers.emplace_back([&, i] {
      auto range = fmt::format("bytes={}-{}", i * part, i + 1 == kParts ? content.size() - 1 : (i + 1) * part - 1);
      auto r = client->send(HttpRequest{.url = service.download_url("/client/pkg.zip"), .headers = {{"Range", range}}});
      // Each thread writes only its own slot, so no lock is needed. A failed part stays empty and
      // shows up in the comparison after the joins.
      if (r && r->status() == 206) parts[i] = r->body;
    });
  for (auto& w : workers) w.join();
  std::string joined;
  for (auto& p : parts) joined += p;
  EXPECT_EQ(joined, content);
}

}  // namespace
}  // namespace kivo::devservice::testing
