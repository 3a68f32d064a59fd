/*
 * Checks file hashing over many blocks, both with and without a second block being read ahead,
 * since the two ways must give the same digest, callbacks and errors. The callback receives the
 * running byte total and stops the hash by returning false.
 */
#include <gtest/gtest.h>

#include "patcher/verify/sha256.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

TEST(Sha256File, FileOfManyBlocksHasItsDigestWithAndWithoutReadingAhead) {
  testing::TempDir dir;
  std::string data;
  // Nine full blocks of 1 MiB and a last one of 5 bytes, hence the ten callbacks expected below.
  for (size_t i = 0; i < (9u << 20) + 5; ++i) data.push_back(static_cast<char>((i * 7) % 253));
  testing::write_text(dir / "big.bin", data);
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    std::vector<uint64_t> seen;
    auto digest = sha256_file(dir / "big.bin", [&](uint64_t total) {
      seen.push_back(total);
      return true;
    }, ahead);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, testing::sha256_of(data));
    ASSERT_EQ(seen.size(), 10u);  // after every 1 MiB block, and the short last one
    EXPECT_EQ(seen.front(), 1u << 20);
    EXPECT_EQ(seen.back(), data.size());

    // Stopped while the next block is being read ahead.
    auto stopped = sha256_file(dir / "big.bin", [&](uint64_t total) { return total < (6u << 20); }, ahead);
    // The callback first returns false at exactly 6 MiB, with more than 3 MiB still to hash.
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
  }
}

TEST(Sha256File, FileCutShorterWhileHashedIsAnIoError) {
  testing::TempDir dir;
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    testing::write_text(dir / "cut.bin", std::string(40u << 20, 'c'));
    auto digest = sha256_file(dir / "cut.bin", [&](uint64_t total) {
      // The cut happens after the first block, and 20 MiB lies far beyond it, so the shortage is
      // met in the middle of hashing, not at opening.
      if (total == (1u << 20)) std::filesystem::resize_file(dir / "cut.bin", 20u << 20);
      return true;
    }, ahead);
    ASSERT_FALSE(digest);
    EXPECT_TRUE(digest.error().is(ErrorKind::Io)) << digest.error().message();
  }
}

}  // namespace
}  // namespace kivo
