// The digest computed while a package downloads. EngineTest compares every digest a call brings with the
// finished file's; these cases check that one comes whenever the call wrote into the file, on every road
// the bytes take, and that a file found complete gets none (its consumer hashes it).
#include "engine_fixture.hpp"

namespace kivo::testing {
namespace {

class DownloadDigest : public EngineTest {};

TEST_F(DownloadDigest, ComesWithEveryFileTheCallWroteInto) {
  struct Case {
    const char* name;
    uint64_t size;
    std::optional<uint64_t> expected;
    uint64_t limit = 0;              // bytes per second, 0: none
    uint64_t already = 0;            // bytes of the package in the part file before the call
    std::vector<uint32_t> recorded;  // chunks its resume state records
  };
  const Case cases[] = {
      {"parallel", 20 * MiB, 20 * MiB},
      {"parallel, limited", 20 * MiB, std::nullopt, 60 * MiB},
      {"parallel, resumed behind a recorded first chunk", 20 * MiB, 20 * MiB, 0, 20 * MiB, {0}},
      {"parallel, resumed with the first chunk missing", 20 * MiB, 20 * MiB, 0, 20 * MiB, {1, 2}},
      {"sequential", 3 * MiB + 3, 3 * MiB + 3},
      {"sequential, limited", 3 * MiB, 3 * MiB, 12 * MiB},
      {"sequential, resumed from the part file's end", 5 * MiB, 5 * MiB, 0, 2 * MiB + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(part());
    std::filesystem::remove(resume_state_path(part()));
    FaultServer server(make_package(c.size, static_cast<uint32_t>(c.size + c.already)));
    if (c.already) {
      // A parallel part file is sized to the whole length; its unrecorded chunks hold other bytes.
      std::string start = server.package().substr(0, c.already);
      if (!c.recorded.empty()) {
        start.assign(c.size, 'x');
        for (uint32_t chunk : c.recorded)
          start.replace(chunk * 8 * MiB, std::min<uint64_t>(8 * MiB, c.size - chunk * 8 * MiB),
                        server.package().substr(chunk * 8 * MiB, 8 * MiB));
        auto map = ChunkMap::all_missing(c.size, 8 * MiB);
        for (uint32_t chunk : c.recorded) map->mark_complete(chunk);
        ASSERT_TRUE(save_resume_state(*map, resume_state_path(part())));
      }
      write_text(part(), start);
    }
    auto request = request_for(server, c.expected);
    if (c.limit) request.rate_limit = [limit = c.limit] { return limit; };
    auto result = download(request);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(part_bytes() == server.package());
    EXPECT_EQ(digest, sha256_of(server.package()));
  }
}

TEST_F(DownloadDigest, FileFoundCompleteIsLeftToItsConsumer) {
  FaultServer parallel(make_package(16 * MiB));
  write_text(part(), parallel.package());
  ASSERT_TRUE(save_resume_state(*ChunkMap::all_done(16 * MiB, 8 * MiB), resume_state_path(part())));
  ASSERT_EQ(download(parallel), 16 * MiB);
  EXPECT_FALSE(digest);

  FaultServer sequential(make_package(MiB));
  std::filesystem::remove(resume_state_path(part()));
  write_text(part(), sequential.package());
  ASSERT_EQ(download(sequential, MiB), MiB);
  EXPECT_FALSE(digest);
}

}  // namespace
}  // namespace kivo::testing
