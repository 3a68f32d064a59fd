/*
 * Tests the single-stream mode, in which the part file's length decides where the next request
 * starts. Each test scripts the server's answers, runs download() and checks the Range headers
 * sent, the bytes on disk and the error. A known size below the threshold skips the probe, so most
 * tests pass one and can count requests exactly. The later tests fix the limits on retries and
 * restarts, then how pause and cancel treat a stream that is still open.
 */
#include <atomic>

#include "engine_fixture.hpp"

namespace kivo::testing {
namespace {

using Reply = FaultServer::Reply;
using Request = FaultServer::Request;

// Small packages (under the 8 MiB threshold) go straight to the sequential mode.
class SequentialDownload : public EngineTest {};

TEST_F(SequentialDownload, ResumesFromThePartFilesEnd) {
  FaultServer server(make_package(3 * MiB));
  // The file ends after 1048576 + 5 bytes, so the next byte needed is number 1048581. The resume
  // request names that start and leaves the end open.
  write_text(part(), server.package().substr(0, MiB + 5));
  auto result = download(server, 3 * MiB);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 3 * MiB);
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=1048581-"});
  EXPECT_TRUE(part_bytes() == server.package());
  auto marked = read_resume_state(part());  // the finished file is marked complete
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->all_complete());
  EXPECT_EQ(marked->total_size(), 3 * MiB);
  auto last = events->payloads("download-progress").back();
  EXPECT_EQ(last["bytes_downloaded"], 3 * MiB);
  EXPECT_EQ(last["percentage"], 100.0);
  EXPECT_EQ(last["speed_mbps"], 0.0);
  // The time left is null here, unlike the 0 that the chunked mode sends in its last event.
  EXPECT_TRUE(last["eta_secs"].is_null());
}

TEST_F(SequentialDownload, PartFileAsLongAsExpectedNeedsNoRequestAndALongerOneStartsOver) {
  FaultServer server(make_package(MiB));
  write_text(part(), server.package());
  // The part file already has the expected length, so the call returns its size without a request
  // or an event.
  ASSERT_EQ(download(server, MiB), MiB);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events->events().empty());

  // Five bytes too many cannot be mended by resuming, so the request below goes out without a
  // Range header.
  write_text(part(), server.package() + "extra");
  ASSERT_EQ(download(server, MiB), MiB);
  EXPECT_EQ(server.ranges(), std::vector<std::string>{""});
  EXPECT_TRUE(part_bytes() == server.package());
}

TEST_F(SequentialDownload, ShortBodyIsRetriedFromTheNewEnd) {
  FaultServer server(make_package(3 * MiB));
  std::atomic<int> n{0};
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    // Only the first reply breaks, after 2097152 + 7 bytes. Those bytes are kept, and the retry
    // asks from 2097159 onwards.
    if (n++ == 0) r.cut_after = 2 * MiB + 7;
    return r;
  });
  ASSERT_TRUE(download(server, 3 * MiB));
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=2097159-"}));
  EXPECT_TRUE(part_bytes() == server.package());
}

// A 206 is only written on when it continues the file where it stops; any other range would splice
// foreign bytes in, so the file starts over from byte 0.
TEST_F(SequentialDownload, ResumedRangeMustStartWhereAskedAndDescribeTheExpectedFile) {
  FaultServer server(make_package(3 * MiB));
  const std::string total = std::to_string(3 * MiB);
  struct Case {
    const char* name;
    std::optional<std::string> content_range;  // of the answer to the resume request
    // Where the reply's body really starts in the package. In the last two cases the bytes are the
    // right ones, and only the missing or mismatched header makes the answer unusable.
    uint64_t body_from;
  };
  const Case cases[] = {
      {"range from the start", "bytes 0-" + std::to_string(3 * MiB - 1) + "/" + total, 0},
      {"range from elsewhere", "bytes 7-" + std::to_string(3 * MiB - 1) + "/" + total, 7},
      {"another file's total", "bytes 1048581-" + std::to_string(3 * MiB - 1) + "/" + std::to_string(4 * MiB), MiB + 5},
      {"no Content-Range", std::nullopt, MiB + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(part(), server.package().substr(0, MiB + 5));
    const size_t seen = server.requests().size();
    server.on_request([&](const Request& q) {
      // Requests without a range, or from byte 0, get an honest answer, so the fresh start after
      // the rejected resume can succeed.
      if (!q.range() || q.range()->first == 0) return server.serve(q);
      Reply r;
      r.status = 206;
      if (c.content_range) r.headers = {{"Content-Range", *c.content_range}};
      r.body = server.package().substr(c.body_from);
      return r;
    });
    auto result = download(server, 3 * MiB);
    ASSERT_TRUE(result) << result.error().message();
    auto ranges = server.ranges();
    // Each case takes two requests: the resume whose answer is rejected, then a plain one for the
    // whole file.
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(seen), ranges.end()),
              (std::vector<std::string>{"bytes=1048581-", ""}));
    EXPECT_TRUE(part_bytes() == server.package());
  }
}

// Nothing past the catalogue's size is written, however long the body runs.
TEST_F(SequentialDownload, BodyLongerThanTheExpectedSizeIsCutThere) {
  FaultServer server(make_package(2 * MiB));
  // Runs once with the length announced and once without, since a client can notice the excess
  // early only in the first case.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    std::filesystem::remove(part());
    server.on_request([&](const Request&) {
      Reply r;
      // 2 MiB of package and 8 MiB of filler. Any filler on disk would fail the comparison below.
      r.body = server.package() + std::string(8 * MiB, 'x');
      r.announce_length = announced;
      return r;
    });
    auto result = download(server, 2 * MiB);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 2 * MiB);
    EXPECT_TRUE(part_bytes() == server.package());
    EXPECT_EQ(events->payloads("download-progress").back()["percentage"], 100.0);
  }
  // One request for each pass: cutting the body off counts as success and not as a failure to
  // retry.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SequentialDownload, UnknownLengthEndsWithTheBody) {
  FaultServer server(make_package(MiB + 3));
  // Replies hide their length, so only the end of the body can tell the stream that it is
  // finished.
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    r.announce_length = false;
    return r;
  });
  ASSERT_EQ(download(server), MiB + 3);  // probe 206 with a total under the threshold
  auto last = events->payloads("download-progress").back();
  // The total seen by the probe is not carried over into the stream's progress, so the percentage
  // stays at 0.
  EXPECT_TRUE(last["total_bytes"].is_null());
  EXPECT_EQ(last["percentage"], 0.0);
  EXPECT_TRUE(part_bytes() == server.package());
}

TEST_F(SequentialDownload, WholeFileAnswersToResumesRestartThreeTimesThenFail) {
  FaultServer server(make_package(3 * MiB));
  // Each reply is the package from byte 0, whatever range was asked for, and breaks off after 512
  // KiB. A resume at 524288 therefore gets the wrong bytes and forces a restart, and the file
  // cannot get past that point.
  server.on_request([&](const Request&) {
    Reply r;
    r.body = server.package();
    r.cut_after = MiB / 2;  // the connection keeps breaking
    return r;
  });
  auto result = download(server, 3 * MiB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Integrity check failed: Download server repeatedly reset the stream instead of resuming. Please check "
            "your connection and try again.");
  // A restart reads on from the reply that caused it and needs no request of its own, which is why
  // the count is five.
  EXPECT_EQ(server.requests().size(), 5u);  // the first stream, three restarts, the refused fourth
}

TEST_F(SequentialDownload, RangeRefusedOnceStartsOverTwiceFails) {
  FaultServer server(make_package(2 * MiB));
  // Eleven bytes, so the first request asks for bytes=11-.
  write_text(part(), "stale bytes");
  std::atomic<int> refusals{0};
  std::atomic<int> allowed_refusals{1};
  server.on_request([&](const Request& q) {
    // Only a request with a range is refused, and only once, so the plain request that follows is
    // served.
    if (q.range() && refusals < allowed_refusals) {
      ++refusals;
      Reply r;
      r.status = 416;
      return r;
    }
    return server.serve(q);
  });
  ASSERT_TRUE(download(server, 2 * MiB));
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=11-", ""}));
  EXPECT_TRUE(part_bytes() == server.package());

  // A second refusal fails the call.
  write_text(part(), "stale bytes");
  refusals = 0;
  allowed_refusals = 100;
  // Now requests without a range are refused as well, so starting over meets a second 416.
  server.on_request([&](const Request&) {
    Reply r;
    r.status = 416;
    return r;
  });
  auto result = download(server, 2 * MiB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status(), 416);
  EXPECT_EQ(result.error().detail(), "Download failed (HTTP 416, " + server.url() + ").");
}

TEST_F(SequentialDownload, FailuresWithoutProgressEndAfterEightRetries) {
  FaultServer server(make_package(3 * MiB));
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    // 1000 bytes are too little progress to clear the count of failures, so the failures add up.
    r.cut_after = 1000;  // each stream brings far less than 1 MiB
    return r;
  });
  auto result = download(server, 3 * MiB);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Http)) << result.error().message();
  // The first attempt and eight retries. Each adds 1000 bytes at the end of the file, which gives
  // the 9000 below.
  EXPECT_EQ(server.requests().size(), 9u);
  EXPECT_EQ(std::filesystem::file_size(part()), 9000u);  // every stream resumed where the last stopped
}

TEST_F(SequentialDownload, ProgressOfMoreThanAMegabyteForgivesFailuresUntilTwentyFourInAll) {
  FaultServer server(make_package(40 * MiB));
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    // 1572864 bytes are more than the 1 MiB that clears the count of failures in a row, so only
    // the limit on the total can end this call.
    r.cut_after = 3 * MiB / 2;  // every stream moves the file on by 1.5 MiB, then breaks
    return r;
  });
  // Raised above the package's 40 MiB, which would otherwise be fetched in chunks.
  tuning.parallel_threshold = 64 * MiB;
  auto result = download(server, 40 * MiB);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Http)) << result.error().message();
  EXPECT_EQ(server.requests().size(), 24u);
  // 24 streams of 1.5 MiB make 36 MiB, still short of 40, so the call fails before the file is
  // complete.
  EXPECT_EQ(std::filesystem::file_size(part()), 24 * (3 * MiB / 2));
}

// Sorts statuses by how the call ends. 503 and 429 are retried and may still succeed; the cases
// marked -1 get the same status on each request and must end in the message given.
TEST_F(SequentialDownload, StatusAnswers) {
  struct Case {
    int status;
    int failures_before_success;  // -1: always
    std::string error;            // empty: success
  };
  FaultServer server(make_package(MiB));
  const Case cases[] = {
      {503, 2, ""},
      {429, 1, ""},
      {404, -1, "Server error (404): Game package not found on the download server (" + server.url() + ")."},
      {401, -1, "Your session has expired. Please sign in again."},
      {418, -1, "Server error (418): Download failed (HTTP 418, " + server.url() + ")."},
      {500, -1, "Server error (500): Download failed (HTTP 500, " + server.url() + ")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The first two cases leave a complete file behind, which would let the next one finish
    // without a request.
    std::filesystem::remove(part());
    std::atomic<int> n{0};
    server.on_request([&](const Request& q) {
      // The negative value is tested first, so a case that keeps failing does not touch the
      // counter.
      if (c.failures_before_success < 0 || n++ < c.failures_before_success) {
        Reply r;
        r.status = c.status;
        return r;
      }
      return server.serve(q);
    });
    auto result = download(server, MiB);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(part_bytes() == server.package());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST_F(SequentialDownload, PauseStopsReadingOnTheOpenConnection) {
  std::atomic<bool> released{false};  // declared first: the server's threads read it until they end
  FaultServer server(make_package(6 * MiB));
  server.on_request([&](const Request& q) { return server.serve_crawling_until(q, released); });
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 6 * MiB); });
  // Waits for bytes on disk, so that the pause meets a stream that is already being written.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(part()) && std::filesystem::file_size(part()) > 0; }));
  flags.pause->store(true);
  ASSERT_TRUE(eventually([&] { return phases() == std::vector<std::string>{"paused"}; }));
  // Taken after the "paused" phase is reported. From then on the file must not grow, although the
  // server goes on sending.
  auto size_at_pause = std::filesystem::file_size(part());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::filesystem::file_size(part()), size_at_pause);
  // Released before the pause is lifted, so the rest of the body is no longer held back.
  released = true;
  flags.pause->store(false);
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_EQ(phases(), (std::vector<std::string>{"paused", "downloading"}));
  EXPECT_EQ(server.requests().size(), 1u);  // the same connection carried on
  EXPECT_TRUE(part_bytes() == server.package());
  EXPECT_TRUE(digest);
}

TEST_F(SequentialDownload, CancelKeepsWhatArrivedForTheNextCall) {
  // Stays false for the whole test, so the body keeps crawling and the cancel meets an unfinished
  // stream.
  const std::atomic<bool> never_released{false};
  FaultServer server(make_package(6 * MiB));
  server.on_request([&](const Request& q) { return server.serve_crawling_until(q, never_released); });
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 6 * MiB); });
  // Several progress events show that data is arriving before the cancel is set.
  ASSERT_TRUE(eventually([&] { return events->payloads("download-progress").size() > 2; }));
  flags.cancel->store(true);
  worker.join();
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().is(ErrorKind::Cancelled));
  // The length is not known beforehand. What counts is that the file is not empty and holds an
  // exact prefix of the package, because a later call resumes from its end.
  const auto kept = std::filesystem::file_size(part());
  EXPECT_GT(kept, 0u);
  EXPECT_TRUE(part_bytes() == server.package().substr(0, kept));  // the buffer was flushed
}

}  // namespace
}  // namespace kivo::testing
