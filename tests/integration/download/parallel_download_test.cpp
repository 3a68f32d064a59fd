/*
 * Runs the download engine against a FaultServer in the same process and checks how it splits a
 * package into 8 MiB chunks, retries, pauses, cancels and resumes. A test gives the server a
 * package, may script its replies through on_request, calls download() directly or on a worker
 * thread, then compares the part file, the ranges the server saw and the resume state on disk.
 * Handlers capture the test's locals by reference and run while the download does, so counters and
 * switches shared with them are atomic or locked. Tests that steer a running download wait for a
 * visible effect, set a flag, and join the worker before reading its result.
 */
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "common/file_io.hpp"
#include "patcher/download/inflight_record.hpp"

#include "engine_fixture.hpp"
#include "held_bytes.hpp"

namespace kivo::testing {
namespace {

using Reply = FaultServer::Reply;
using Request = FaultServer::Request;
using ::testing::HasSubstr;

// While it lives, this process's writes at or beyond `bytes` into any file fail with EFBIG, as a failing
// disk's would, however long the file already is.
class FileSizeLimit {
 public:
  // Lowers the process's RLIMIT_FSIZE and ignores SIGXFSZ. The kernel raises that signal on a
  // write past the limit and its default action ends the process; with it ignored, the write
  // returns EFBIG instead. The limit holds for all threads, the server's included.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // The hard limit stays as it was, since an unprivileged process may raise its soft limit again
    // only up to the hard one, which the destructor relies on.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  // Lifts the limit before the old signal handler comes back, so that no write can meet the low
  // limit with the default action in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  // A copy would put the old limit back when it is destroyed, while the original is still meant to
  // hold the low one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

class ParallelDownload : public EngineTest {};

// 20 MiB makes two full chunks and a last one of 4 MiB, 16777216-20971519.
TEST_F(ParallelDownload, TwentyMegabytesArriveAsThreeChunksInPlace) {
  FaultServer server(make_package(20 * MiB));
  auto result = download(server, 20 * MiB);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 20 * MiB);
  EXPECT_TRUE(part_bytes() == server.package());

  auto ranges = chunk_ranges(server);
  // Chunks are fetched concurrently, so their order of arrival is not fixed. The sort compares
  // text, which puts 16777216 before 8388608.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-8388607", "bytes=16777216-20971519", "bytes=8388608-16777215"}));

  auto progress = events->payloads("download-progress");
  ASSERT_FALSE(progress.empty());
  // Comparing the dumped text pins the order of the keys and the number formats as well as the
  // values.
  EXPECT_EQ(progress.back().dump(),
            R"({"game_id":"brakka","bytes_downloaded":20971520,"total_bytes":20971520,"percentage":100.0,"speed_mbps":0.0,"eta_secs":0})");
  // A byte counted twice would show here as a count beyond the package.
  for (const auto& p : progress) EXPECT_LE(p["bytes_downloaded"].get<uint64_t>(), 20 * MiB);

  // The state stays, every chunk marked, until the package's consumer deletes it: a crash while the
  // package is checked costs no second download.
  auto kept = read_resume_state(part());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->all_complete());
  ASSERT_EQ(download(server, 20 * MiB), 20 * MiB);
  // The server still holds the first run's requests, so a count of three means the second call
  // fetched no chunk.
  EXPECT_EQ(chunk_ranges(server).size(), 3u);
}

// More chunks than connections: a transfer asks for several consecutive chunks in one request (a request
// costs its connection a round trip of silence), and each chunk is recorded as soon as its last byte is
// in, not when the request ends. Every byte is asked for once.
TEST_F(ParallelDownload, TransfersAskForRunsOfChunksAndRecordEachOnItsWay) {
  std::atomic<bool> released{false};
  FaultServer server(make_package(48 * MiB));
  server.on_request([&](const Request& q) { return server.serve_crawling_until(q, released); });
  // 48 MiB is six chunks, so two connections get three each: 3 * 8388608 = 25165824 bytes, the
  // first request ending at 25165823.
  tuning.max_connections = 2;
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server, 48 * MiB); });
  // A chunk recorded while the two requests, each for three chunks, are still open.
  EXPECT_TRUE(eventually([&] {
    // The state may not exist yet when polled, so an empty read counts as "not yet" rather than as
    // a failure.
    auto state = read_resume_state(part());
    return state && state->completed_bytes() > 0;
  }, std::chrono::seconds(60)));
  // Taken while the replies still crawl, so it shows the opening requests and not later ones.
  auto first = chunk_ranges(server);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"bytes=0-25165823", "bytes=25165824-50331647"}));
  // Has to come before the join, which would otherwise wait for replies that are still crawling.
  released = true;
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_TRUE(part_bytes() == server.package());
  // Sums the inclusive lengths of the ranges. With the content already compared, a sum equal to
  // the package size means that no byte was requested twice.
  uint64_t asked = 0;
  for (const auto& range : chunk_ranges(server)) {
    auto bytes = asked_bytes(range, 48 * MiB);
    asked += bytes->last + 1 - bytes->first;
  }
  EXPECT_EQ(asked, 48 * MiB);
}

// Checks when the engine fetches by chunks and when it falls back to one plain stream, seen by the
// server as a request with no Range header (an empty string in `ranges`). The package must arrive
// whole either way.
TEST_F(ParallelDownload, ModeFollowsTheProbe) {
  struct Case {
    const char* name;
    uint64_t size;
    // Size the caller claims to know beforehand; nullopt when it has none.
    std::optional<uint64_t> expected;
    std::function<Reply(const FaultServer&, const Request&)> behaviour;
    std::vector<std::string> ranges;  // every Range header the server saw, in order
  };
  auto ignore_ranges = [](const FaultServer& s, const Request&) {
    Reply r;
    r.body = s.package();
    return r;
  };
  // The asterisk is HTTP's form for an unknown length: the host honours ranges, but the probe
  // gives no total to divide into chunks.
  auto unknown_total = [](const FaultServer& s, const Request& q) {
    Reply r = s.serve(q);
    if (q.header("range") == "bytes=0-0") r.headers = {{"Content-Range", "bytes 0-0/*"}};
    return r;
  };
  auto normal = [](const FaultServer& s, const Request& q) { return s.serve(q); };
  // The threshold of 8 MiB is inclusive: 8388608 bytes go as the single chunk 0-8388607, one byte
  // less is streamed. A catalogue size that disagrees with the probe's total also leads to a
  // stream, and the download still succeeds with the size the server delivers.
  const Case cases[] = {
      {"ranges ignored", 9 * MiB, std::nullopt, ignore_ranges, {"bytes=0-0", ""}},
      {"unknown total", 9 * MiB, std::nullopt, unknown_total, {"bytes=0-0", ""}},
      {"one byte under the threshold", 8 * MiB - 1, std::nullopt, normal, {"bytes=0-0", ""}},
      {"exactly the threshold", 8 * MiB, std::nullopt, normal, {"bytes=0-0", "bytes=0-8388607"}},
      {"catalogue size under the threshold: no probe", 100, 100, normal, {""}},
      {"catalogue size differs from the total", 9 * MiB, 9 * MiB + 1, normal, {"bytes=0-0", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A part file left by the case before could be taken for bytes already downloaded.
    std::filesystem::remove(part());
    FaultServer server(make_package(c.size));
    server.on_request([&](const Request& q) { return c.behaviour(server, q); });
    auto result = download(server, c.expected);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.size);
    EXPECT_TRUE(part_bytes() == server.package());
    EXPECT_EQ(server.ranges(), c.ranges);
  }
}

// One chunk of three is refused until the engine gives up; a second call then has to fetch that
// chunk alone.
TEST_F(ParallelDownload, ChunkFailingTwelveTimesFailsWithTheRangeAndKeepsFinishedChunks) {
  FaultServer server(make_package(20 * MiB));
  std::atomic<int> refusals{0};
  std::atomic<bool> refuse{true};
  server.on_request([&](const Request& q) {
    // No byte of this chunk ever arrives, so each retry repeats the same range and this exact
    // match counts all of them.
    if (refuse && q.header("range") == "bytes=8388608-16777215") {
      ++refusals;
      Reply r;
      r.status = 500;
      return r;
    }
    return server.serve(q);
  });
  auto result = download(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Api);
  EXPECT_EQ(result.error().status(), 500);
  EXPECT_EQ(result.error().detail(), "Unexpected HTTP 500 while fetching range 8388608-16777215");
  EXPECT_EQ(refusals, 12);  // the first attempt and 11 retries

  // Chunks 0 and 2 are recorded; the part file keeps its full length for the next call.
  auto state = read_text(resume_state_path(part()));
  // Checked first because the next line reads the byte at index 24.
  ASSERT_EQ(state.size(), 25u);
  // The last byte holds one bit for each chunk, the lowest for chunk 0: 0x05 is binary 101, chunks
  // 0 and 2 complete and chunk 1 missing.
  EXPECT_EQ(static_cast<uint8_t>(state[24]), 0x05);
  EXPECT_EQ(std::filesystem::file_size(part()), 20 * MiB);

  refuse = false;
  // The server keeps its log across both calls; this count marks where the second one starts.
  const size_t seen = server.ranges().size();
  ASSERT_TRUE(download(server));
  auto again = server.ranges();
  EXPECT_EQ(std::vector<std::string>(again.begin() + static_cast<long>(seen), again.end()),
            (std::vector<std::string>{"bytes=0-0", "bytes=8388608-16777215"}));
  EXPECT_TRUE(part_bytes() == server.package());
  EXPECT_TRUE(read_resume_state(part())->all_complete());
}

// Gives each of the three chunks a different passing fault: a whole-package 200, two cut
// connections, and a 503.
TEST_F(ParallelDownload, TransientChunkFailuresAreRetried) {
  FaultServer server(make_package(20 * MiB));
  std::mutex mutex;
  std::map<std::string, int> seen;
  // Counts requests that start anywhere inside chunk 1, because a retry after a cut begins further
  // in and no longer matches the chunk's full range.
  std::atomic<int> middle_chunk{0};
  server.on_request([&](const Request& q) {
    auto range = q.header("range").value_or("");
    int n;
    {
      // Requests for different chunks may be handled at the same time, and a std::map must not be
      // changed by two threads at once.
      std::lock_guard lock(mutex);
      n = seen[range]++;
    }
    Reply r = server.serve(q);
    const auto asked = q.range();
    if (range == "bytes=0-8388607" && n == 0) {  // answered whole: retried like a transient failure
      r.status = 200;
      r.headers.clear();
      r.body = server.package();
    } else if (asked && asked->first >= 8 * MiB && asked->first < 16 * MiB && middle_chunk++ < 2) {  // cut short twice
      // Two replies of 3 MiB move the start from 8388608 to 11534336 and then to 14680064; the
      // third reply delivers the remaining 2 MiB.
      r.cut_after = 3 * MiB;
    } else if (range == "bytes=16777216-20971519" && n == 0) {
      r.status = 503;
      r.body.clear();
      r.headers.clear();
    }
    return r;
  });
  auto result = download(server);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(part_bytes() == server.package());
  // Each retry of the cut chunk continues from its first missing byte.
  EXPECT_EQ(seen["bytes=8388608-16777215"], 1);
  EXPECT_EQ(seen["bytes=11534336-16777215"], 1);
  EXPECT_EQ(seen["bytes=14680064-16777215"], 1);
}

// The first answer for chunk 0 keeps its headers but carries 9 MiB, 1 MiB more than was asked and
// enough to reach into chunk 1.
TEST_F(ParallelDownload, OverlongChunkIsRetriedAndNeverWrittenPastItsRange) {
  FaultServer server(make_package(16 * MiB));
  std::atomic<int> first_chunk{0};
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    if (q.header("range") == "bytes=0-8388607" && first_chunk++ == 0) r.body = server.package().substr(0, 9 * MiB);
    return r;
  });
  ASSERT_TRUE(download(server));
  // Two requests for the full range: the retry starts the chunk over instead of counting the
  // overlong answer as progress.
  EXPECT_EQ(first_chunk, 2);
  EXPECT_TRUE(part_bytes() == server.package());
}

// These statuses are final for the probe: the engine reports them at once in place of falling back
// to a stream.
TEST_F(ParallelDownload, ProbeAnswersThatEndTheCall) {
  struct Case {
    int status;
    ErrorKind kind;
    std::string message;
  };
  FaultServer server(make_package(10 * MiB));
  const Case cases[] = {
      {404, ErrorKind::Api,
       "Server error (404): Game package not found on the download server (" + server.url() + ")."},
      {401, ErrorKind::Unauthorized, "Your session has expired. Please sign in again."},
      {403, ErrorKind::Unauthorized, "Your session has expired. Please sign in again."},
  };
  for (const auto& c : cases) {
    server.on_request([&](const Request&) {
      Reply r;
      r.status = c.status;
      return r;
    });
    auto result = download(server);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().message(), c.message);
    // The answer is judged before the part file is created, so a refused download leaves none
    // behind.
    EXPECT_FALSE(std::filesystem::exists(part()));
  }
}

TEST_F(ParallelDownload, ProbeRetriesTransientAnswersThreeTimesThenStreams) {
  FaultServer server(make_package(9 * MiB));
  std::atomic<int> probes{0};
  server.on_request([&](const Request& q) {
    // The counter also rises on a probe that gets through, so a total of exactly 4 (one attempt
    // and three retries) shows that no fifth was sent.
    if (q.header("range") == "bytes=0-0" && probes++ < 4) {
      Reply r;
      r.status = 503;
      return r;
    }
    return server.serve(q);
  });
  ASSERT_TRUE(download(server));
  EXPECT_EQ(probes, 4);
  EXPECT_EQ(server.ranges().back(), "");
  EXPECT_TRUE(part_bytes() == server.package());
}

TEST_F(ParallelDownload, TokenTravelsOnlyToHostsThatMayReceiveIt) {
  FaultServer server(make_package(9 * MiB));
  auto request = request_for(server);
  request.bearer_token = "secret-token";
  ASSERT_TRUE(download(request));
  for (const auto& q : server.requests()) EXPECT_EQ(q.header("authorization"), "Bearer secret-token");

  std::filesystem::remove(part());
  FaultServer listed(make_package(9 * MiB));
  // A host listed here, written with its port, is sent no bearer token. The empty entry checks
  // that a blank in the list does not upset the match.
  deploy.download_hosts = {"127.0.0.1:" + std::to_string(listed.port()), ""};
  request.url = listed.url();
  ASSERT_TRUE(download(request));
  for (const auto& q : listed.requests()) EXPECT_FALSE(q.header("authorization"));
}

// Pausing must abandon open transfers and send nothing new; releasing must fetch the abandoned
// chunks again and finish.
TEST_F(ParallelDownload, PauseDropsInFlightChunksAndResumesOnRelease) {
  std::atomic<bool> released{false};  // until then the pause always finds chunks in flight
  FaultServer server(make_package(20 * MiB));
  server.on_request([&](const Request& q) { return server.serve_crawling_until(q, released); });
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server); });
  ASSERT_TRUE(eventually([&] { return !events->payloads("download-progress").empty(); }));
  flags.pause->store(true);
  ASSERT_TRUE(eventually([&] { return phases() == std::vector<std::string>{"paused"}; }));
  // Requests sent just before the engine saw the pause may still land; wait until the count settles
  // (on a loaded machine that takes a while), then nothing new may be asked for while paused.
  size_t during_pause = 0;
  ASSERT_TRUE(eventually([&] {
    // Two counts taken 150 ms apart must agree before the log is considered settled.
    auto before = server.ranges().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    during_pause = server.ranges().size();
    return during_pause == before;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.ranges().size(), during_pause);
  // Ends the crawl before the pause is lifted, so the repeated requests are served without it.
  released = true;
  flags.pause->store(false);
  worker.join();
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_EQ(phases(), (std::vector<std::string>{"paused", "downloading"}));
  EXPECT_TRUE(part_bytes() == server.package());
  EXPECT_TRUE(digest);  // the dropped chunks' first bytes, written before the pause, were not hashed
  EXPECT_GT(chunk_ranges(server).size(), 3u);  // the dropped chunks were asked for again
}

TEST_F(ParallelDownload, CancelLeavesRecordedChunksForTheNextCall) {
  FaultServer server(make_package(40 * MiB));
  std::atomic<bool> slow{true};
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    // The first chunk comes at once; the others crawl until the test cancels.
    if (slow && q.header("range") != "bytes=0-8388607") r.piece_delay = std::chrono::milliseconds(20);
    return r;
  });
  tuning.max_connections = 2;
  std::optional<Result<uint64_t>> result;
  std::thread worker([&] { result = download(server); });
  ASSERT_TRUE(eventually([&] {
    // Waits for the lowest bit of byte 24, chunk 0. The size test comes first because the file may
    // be absent or shorter while it is polled.
    auto state = read_file(resume_state_path(part()));
    return state && state->size() == 25 && ((*state)[24] & 1) != 0;
  }));
  flags.cancel->store(true);
  worker.join();
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().is(ErrorKind::Cancelled));
  EXPECT_TRUE(std::filesystem::exists(part()));
  auto state = read_text(resume_state_path(part()));
  // Read after the join, when the engine no longer updates the state. Other chunks may have
  // finished besides chunk 0, so the loop below goes by these bits.
  const auto recorded = static_cast<uint8_t>(state[24]);

  slow = false;
  // The flag belongs to the fixture and stays set until cleared; the next call would be cancelled
  // too.
  flags.cancel->store(false);
  const size_t seen = server.ranges().size();
  ASSERT_TRUE(download(server));
  EXPECT_TRUE(part_bytes() == server.package());
  EXPECT_TRUE(digest);
  auto ranges = server.ranges();
  // 40 MiB is five chunks. A recorded chunk 2, for instance, must not show up after `seen` as
  // bytes=16777216-25165823.
  for (uint32_t chunk = 0; chunk < 5; ++chunk) {
    if ((recorded & (1u << chunk)) == 0) continue;
    auto range = fmt::format("bytes={}-{}", chunk * 8 * MiB, (chunk + 1) * 8 * MiB - 1);
    EXPECT_EQ(std::count(ranges.begin() + static_cast<long>(seen), ranges.end(), range), 0) << "refetched " << chunk;
  }
}

TEST_F(ParallelDownload, CompleteResumeStateFinishesWithoutTransfers) {
  FaultServer server(make_package(16 * MiB));
  write_text(part(), server.package());
  // Marks both chunks of a 16 MiB package by hand, as a finished download would have left them.
  auto map = ChunkMap::all_missing(16 * MiB, 8 * MiB);
  map->mark_complete(0);
  map->mark_complete(1);
  ASSERT_TRUE(save_resume_state(*map, resume_state_path(part())));
  auto result = download(server);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 16 * MiB);
  // The probe is still sent, as it supplies the total that the saved state has to match.
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=0-0"});
  EXPECT_TRUE(std::filesystem::exists(resume_state_path(part())));
  EXPECT_TRUE(events->payloads("download-progress").empty());
}

// The pieces are written behind the transfers: one that cannot be written still ends the download with
// the file's error, and no chunk with bytes that did not reach the file is recorded.
TEST_F(ParallelDownload, FailedWriteEndsTheDownloadAndRecordsNoChunkItDidNotWrite) {
  FaultServer server(make_package(16 * MiB));
  // The file already has its full length, because growing it to 16 MiB under the limit would
  // itself fail and the test would never reach a chunk's write.
  write_text(part(), std::string(16 * MiB, '\0'));
  ASSERT_TRUE(save_resume_state(*ChunkMap::all_missing(16 * MiB, 8 * MiB), resume_state_path(part())));
  // The lambda bounds the limit's lifetime: it is gone once the download returns, before the state
  // is read and the second call has to write those same bytes. The limit is 16777216 - 4096 =
  // 16773120, so just the last 4096 bytes of chunk 1 cannot be written.
  const auto result = [&] {
    // The last chunk's last bytes, which reach the writer after the chunk has arrived in full.
    FileSizeLimit limit(16 * MiB - 4096);
    return download(server);
  }();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Io)) << result.error().message();
  EXPECT_THAT(result.error().message(), HasSubstr(part().string()));
  EXPECT_THAT(result.error().message(), HasSubstr("File too large"));
  auto state = read_resume_state(part());
  ASSERT_TRUE(state);
  // Nothing is asserted of chunk 0, which may or may not have been recorded by the time the write
  // failed.
  EXPECT_FALSE(state->is_complete(1));

  ASSERT_TRUE(download(server));
  EXPECT_TRUE(part_bytes() == server.package());
}

TEST_F(ParallelDownload, StateForAnotherTotalIsIgnoredAndEveryChunkFetched) {
  FaultServer server(make_package(16 * MiB));
  write_text(part(), std::string(16 * MiB, 'x'));
  // Describes 17 MiB in three chunks where the package has two. If its mark on chunk 0 were
  // believed, the filler 'x' bytes would stay in the file and the comparison below would fail.
  auto stale = ChunkMap::all_missing(17 * MiB, 8 * MiB);
  stale->mark_complete(0);
  ASSERT_TRUE(save_resume_state(*stale, resume_state_path(part())));
  ASSERT_TRUE(download(server));
  EXPECT_EQ(chunk_ranges(server).size(), 2u);
  EXPECT_TRUE(part_bytes() == server.package());
}

TEST_F(ParallelDownload, StaleTemporaryIsReplacedAndFilesInTheWayAreNamed) {
  FaultServer server(make_package(9 * MiB));
  struct Case {
    const char* name;
    std::filesystem::path folder;  // a folder where a file of the download goes
    std::string error;             // empty: success
  };
  const Case cases[] = {
      {"state's temporary", resume_state_path(part()).string() + ".tmp", ""},
      {"state", resume_state_path(part()), resume_state_path(part()).string() + ": Is a directory"},
      {"part file", part(), part().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    // The subfolder keeps the obstacle from being empty, so a plain, non-recursive remove cannot
    // clear it. The state's temporary has to give way all the same, while the other two paths must
    // be reported as errors.
    std::filesystem::create_directories(c.folder / "leftover");
    auto result = download(server);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(part_bytes() == server.package());
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is(ErrorKind::Io));
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// A parallel download interrupted with chunks 0 and 2 recorded and 3 MiB of chunk 1 written (the file
// sized to the whole length), then resumed while the probe keeps answering 503: the stream asks only for
// the gap between what is recorded, and deletes nothing. A state that cannot be read leaves nothing to
// trust.
TEST_F(ParallelDownload, SequentialResumeFillsOnlyTheGapsBetweenRecordedBytes) {
  FaultServer server(make_package(20 * MiB));
  server.on_request([&](const Request& q) {
    if (q.header("range") == "bytes=0-0") {
      Reply r;
      r.status = 503;
      return r;
    }
    return server.serve(q);
  });
  auto interrupted = server.package();
  // Blanks 11 MiB to 16 MiB, the part of chunk 1 that never arrived. Bytes skipped by mistake
  // would remain zero and fail the comparison.
  std::fill(interrupted.begin() + 11 * MiB, interrupted.begin() + 16 * MiB, '\0');
  auto recorded = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  recorded->mark_complete(0);
  recorded->mark_complete(2);
  struct Case {
    const char* name;
    std::optional<uint64_t> expected;
    std::string state;
    std::vector<std::string> ranges;
  };
  // The gap runs from 8 MiB + 3 MiB = 11534336 to the end of chunk 1 at 16777215; chunk 2 behind
  // it is recorded and must not be requested again.
  const Case cases[] = {
      {"catalogue size given", 20 * MiB, encode_resume_state(*recorded), {"bytes=11534336-16777215"}},
      {"no catalogue size", std::nullopt, encode_resume_state(*recorded), {"bytes=11534336-16777215"}},
      {"state unreadable: start over", 20 * MiB, "KVDL", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(part(), interrupted);
    write_text(resume_state_path(part()), c.state);
    // Covers the 3 MiB from offset 8 MiB, the start of chunk 1, and needs the part file written
    // above. Saved under index 1, it vouches for bytes that the chunk map alone counts as missing.
    auto run = read_back_run(part(), 8 * MiB, 3 * MiB);
    ASSERT_TRUE(run);
    ASSERT_TRUE(save_inflight_record(InflightRecord{20 * MiB, 8 * MiB, "", {{1, *run}}}, part()));
    const size_t seen = server.requests().size();
    auto result = download(server, c.expected);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 20 * MiB);
    auto ranges = server.ranges();
    // Skips this case's four refused probes, one attempt and three retries, leaving the stream's
    // own requests.
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(seen) + 4, ranges.end()), c.ranges);
    EXPECT_TRUE(part_bytes() == server.package());
    EXPECT_TRUE(read_resume_state(part())->all_complete());
  }
}

TEST_F(ParallelDownload, ClaimedTotalBeyondTheFreeSpaceIsRefusedBeforeAllocating) {
  FaultServer server(make_package(9 * MiB));
  server.on_request([&](const Request& q) {
    Reply r = server.serve(q);
    // The claim is made to the probe alone: 2^50 bytes, although the package has 9 MiB.
    if (q.header("range") == "bytes=0-0") r.headers = {{"Content-Range", "bytes 0-0/1125899906842624"}};  // 1 PiB
    return r;
  });
  app.disk = std::make_shared<StatvfsDiskSpace>();
  auto result = download(server);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Validation));
  EXPECT_THAT(result.error().message(), ::testing::StartsWith("Insufficient disk space on target drive ("));
  // 2^50 bytes are 1048576 units of 2^30, so the figure shows the check asking for a further 0.25
  // GB on top of the package.
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr(" GB free, 1048576.25 GB required)."));
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_FALSE(std::filesystem::exists(resume_state_path(part())));
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=0-0"});
}

}  // namespace
}  // namespace kivo::testing
