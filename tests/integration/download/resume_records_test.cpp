// What a part file's records let the next run keep: the chunks in flight continued where they were
// written, a sequential stream's prefix, and nothing of a file fetched for another package.
#include <gmock/gmock.h>

#include "engine_fixture.hpp"
#include "held_bytes.hpp"
#include "patcher/download/inflight_record.hpp"

namespace kivo::testing {
namespace {

using Reply = FaultServer::Reply;
using Request = FaultServer::Request;

const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

class ResumeRecords : public EngineTest {
 protected:
  // The part file as a run left it: sized, chunk 0 recorded, the first 3 MiB of chunk 1 written.
  void leave_interrupted_run(const FaultServer& server, const std::string& digest) {
    auto bytes = server.package();
    std::fill(bytes.begin() + 11 * MiB, bytes.end(), '\0');
    write_text(part(), bytes);
    auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
    map->mark_complete(0);
    ASSERT_TRUE(save_resume_state(*map, resume_state_path(part())));
    auto run = read_back_run(part(), 8 * MiB, 3 * MiB);
    ASSERT_TRUE(run);
    ASSERT_TRUE(save_inflight_record(InflightRecord{20 * MiB, 8 * MiB, digest, {{1, *run}}}, part()));
  }

  Result<uint64_t> download_for(const FaultServer& server, const std::string& digest) {
    auto request = request_for(server, 20 * MiB);
    request.package_digest = digest;
    return download(request);
  }
};

TEST_F(ResumeRecords, ChunksInFlightContinueWhereTheRecordStillMatches) {
  FaultServer server(make_package(20 * MiB));
  struct Case {
    const char* name;
    std::function<void()> spoil;  // runs after the interrupted run was left
    std::string digest;           // the one asked for now
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"record matches", [] {}, kDigest, {"bytes=11534336-16777215", "bytes=16777216-20971519"}},
      {"record damaged", [&] { write_text(inflight_record_path(part()), "KVIF garbage"); }, kDigest,
       {"bytes=16777216-20971519", "bytes=8388608-16777215"}},
      {"written bytes changed since", [&] {
         auto bytes = read_text(part());
         bytes[11 * MiB - 1] = static_cast<char>(bytes[11 * MiB - 1] ^ 1);
         write_text(part(), bytes);
       },
       kDigest, {"bytes=16777216-20971519", "bytes=8388608-16777215"}},
      {"fetched for another package: afresh", [] {}, kOtherDigest,
       {"bytes=0-8388607", "bytes=16777216-20971519", "bytes=8388608-16777215"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    leave_interrupted_run(server, kDigest);
    c.spoil();
    const size_t seen = server.ranges().size();
    ASSERT_TRUE(download_for(server, c.digest));
    auto ranges = server.ranges();
    std::vector<std::string> asked(ranges.begin() + static_cast<long>(seen) + 1, ranges.end());  // after the probe
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, c.ranges);
    EXPECT_TRUE(part_bytes() == server.package());
    EXPECT_EQ(read_inflight_record(part())->package_digest, c.digest);
  }
}

// A host that answered no ranges at first left a prefix streamed into the file; once it answers ranges
// the parallel transfers continue after that prefix instead of emptying the file.
TEST_F(ResumeRecords, ParallelRunKeepsWhatTheSequentialModeAppended) {
  FaultServer server(make_package(20 * MiB));
  write_text(part(), server.package().substr(0, 11 * MiB));
  ASSERT_TRUE(save_inflight_record(InflightRecord{0, 8 * MiB, kDigest, {}}, part()));
  ASSERT_TRUE(download_for(server, kDigest));
  auto asked = chunk_ranges(server);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes=11534336-16777215", "bytes=16777216-20971519"}));
  EXPECT_TRUE(part_bytes() == server.package());
}

// The same prefix written for a package the catalogue no longer names is not continued.
TEST_F(ResumeRecords, StreamedPrefixOfAnotherPackageStartsAfresh) {
  FaultServer server(make_package(3 * MiB));
  write_text(part(), std::string(MiB, 'x'));
  ASSERT_TRUE(save_inflight_record(InflightRecord{0, 8 * MiB, kOtherDigest, {}}, part()));
  auto request = request_for(server, 3 * MiB);
  request.package_digest = kDigest;
  ASSERT_TRUE(download(request));
  EXPECT_EQ(server.ranges(), std::vector<std::string>{""});
  EXPECT_TRUE(part_bytes() == server.package());
}

// A host that compresses the package would have its encoding installed as the package: the answer is
// refused before any byte of it is kept, in both modes, and not retried.
TEST_F(ResumeRecords, EncodedAnswersAreRefusedBeforeAByteIsKept) {
  for (uint64_t size : {20 * MiB, MiB}) {
    SCOPED_TRACE(size);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    FaultServer server(make_package(size));
    server.on_request([&](const Request& q) {
      Reply r = server.serve(q);
      if (q.header("range") != "bytes=0-0") r.headers.emplace_back("Content-Encoding", "gzip");
      return r;
    });
    auto result = download(server, size);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::Api));
    EXPECT_THAT(result.error().message(),
                ::testing::HasSubstr("Download failed: the server sent the package with Content-Encoding gzip (" +
                                     server.url() + ")."));
    EXPECT_TRUE(held_bytes(part()).empty());
    EXPECT_EQ(std::filesystem::exists(part()) ? part_bytes().find_first_not_of('\0') : std::string::npos,
              std::string::npos);
    for (const auto& q : server.requests()) EXPECT_EQ(q.header("accept-encoding"), "identity");
    EXPECT_EQ(chunk_ranges(server).size(), size > MiB ? 3u : 1u) << "never retried";
  }
}

}  // namespace
}  // namespace kivo::testing
