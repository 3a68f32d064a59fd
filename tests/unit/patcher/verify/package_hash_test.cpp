/*
 * Checks the digest of a downloaded package and the progress events sent while it is computed,
 * together with the path that announces a digest already known without reading the file. A
 * recording sink is plugged into the app context, hashing runs through a reporter made from that
 * context, and the tests then read back both the result and the recorded payloads. The cancel flag
 * is shared with the calls, and a raised flag turns the result into a Cancelled error.
 */
#include "patcher/verify/package_hash.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "patcher/verify/sha256.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;

constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The sink is held here as well as in the app, so a test can read what the reporter sent through
// the app.
struct HashFixture : ::testing::Test {
  testing::TempDir dir;
  std::atomic<bool> cancel{false};
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppContext app;
  HashFixture() { app.events = events; }
};

TEST(HashesMatch, IgnoresAsciiCaseButNotLength) {
  EXPECT_TRUE(hashes_match("ABCdef01", "abcDEF01"));
  // The shorter string is a prefix of the longer one, so a comparison that stopped at the shorter
  // end would wrongly accept it.
  EXPECT_FALSE(hashes_match("abcdef01", "abcdef0"));
  EXPECT_FALSE(hashes_match("abcdef01", "abcdef02"));
}

TEST_F(HashFixture, EmptyPackageHasTheEmptyDigestAndNoEvents) {
  testing::write_text(dir / "empty.zip", "");
  EXPECT_EQ(hash_package(JobReporter::of(app, "brakka"), dir / "empty.zip", kVerifyingArchiveText, cancel), kEmptyDigest);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(HashFixture, MultiBlockPackageDigestAndFinalEvent) {
  // 2.5 MiB of a repeating pattern; digest from `sha256sum` of the same bytes.
  std::string data;
  // 5 << 19 is 2,621,440 bytes. The period 251 does not divide a power of two, so successive
  // blocks of such a size start at different points of the pattern, and swapped or repeated blocks
  // would change the digest.
  for (size_t i = 0; i < (5u << 19); ++i) data.push_back(static_cast<char>(i % 251));
  testing::write_text(dir / "pkg.zip", data);
  Sha256 reference;
  reference.update(std::as_bytes(std::span(data.data(), data.size())));
  auto digest = hash_package(JobReporter::of(app, "brakka"), dir / "pkg.zip", kVerifyingPatchText, cancel);
  ASSERT_TRUE(digest);
  // The reference takes all the bytes in a single update, so equality shows that the splitting
  // into blocks does not affect the digest.
  EXPECT_EQ(*digest, reference.finish_hex());
  auto progress = events->payloads("verify-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().dump(), R"({"game_id":"brakka","bytes_hashed":2621440,"total_bytes":2621440,)"
                                    R"("percentage":100.0,"files_done":1,"files_total":1,)"
                                    R"("current_file":"Verifying update patch..."})");
  // The file counts as done in the last event alone, even if an earlier one already reports many
  // bytes.
  for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i]["files_done"], 0);
}

TEST_F(HashFixture, KnownDigestMissingFileAndCancel) {
  testing::write_text(dir / "abc", "abc");
  // A default reporter belongs to no app, so this also shows that hashing works with nobody
  // listening.
  EXPECT_EQ(hash_package(JobReporter(), dir / "abc", kVerifyingArchiveText, cancel),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_package(JobReporter(), dir / "missing", kVerifyingArchiveText, cancel).error().kind(), ErrorKind::Io);
  // The flag is raised last, since the checks above need it down; even a three-byte file must then
  // give Cancelled.
  cancel = true;
  EXPECT_EQ(hash_package(JobReporter(), dir / "abc", kVerifyingArchiveText, cancel).error().kind(),
            ErrorKind::Cancelled);
}

// A digest computed while the package downloaded is announced with exactly the events a hash of the
// file gives when it takes no time (the throttle stretched so that none falls due meanwhile).
TEST_F(HashFixture, AnnouncedDigestGivesTheEventsOfTheFileHashed) {
  app.tuning.delay_scale = 1000;
  // An empty file, less than one block, exactly 1 MiB, and 2.5 MiB plus 3 bytes, which ends in a
  // partial block.
  for (size_t size : {size_t{0}, size_t{700}, size_t{1} << 20, (size_t{5} << 19) + 3}) {
    SCOPED_TRACE(size);
    testing::write_text(dir / "pkg.zip", std::string(size, 'k'));
    auto hashed = hash_package(JobReporter::of(app, "brakka"), dir / "pkg.zip", kVerifyingArchiveText, cancel);
    ASSERT_TRUE(hashed);
    const auto from_file = events->events();
    events->clear();
    EXPECT_EQ(announce_package_digest(JobReporter::of(app, "brakka"), size, *hashed, kVerifyingArchiveText, cancel), *hashed);
    const auto announced = events->events();
    events->clear();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(announced.size(), from_file.size());
    for (size_t i = 0; i < announced.size(); ++i) EXPECT_EQ(announced[i].payload, from_file[i].payload);
  }
  cancel = true;
  EXPECT_EQ(announce_package_digest(JobReporter::of(app, "brakka"), 3, "ba78", kVerifyingArchiveText, cancel).error().kind(),
            ErrorKind::Cancelled);
  // The events were cleared at the end of the loop, so anything found here would come from the
  // cancelled announcement.
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace kivo
