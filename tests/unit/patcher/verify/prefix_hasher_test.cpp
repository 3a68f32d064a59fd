/*
 * Tests a hasher that digests a file while it is still growing. The fixture appends to one partial
 * file and keeps the same bytes in memory as the reference; a test declares how far the file is
 * final with advance_to, then finish gives the digest or nothing.
 */
#include "patcher/verify/prefix_hasher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_app.hpp"

namespace kivo {
namespace {

class PrefixHasherTest : public ::testing::Test {
 protected:
  void append(const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
    written += bytes;
  }

  testing::TempDir dir;
  // Needs dir to be constructed first, since members are initialised in declaration order.
  std::filesystem::path file = dir / "package.zip.part";
  std::string written;
  std::atomic<bool> stop{false};
};

TEST_F(PrefixHasherTest, FollowsTheWriterAndEndsWithTheFilesDigest) {
  append("");
  PrefixHasher hasher(file, stop);
  EXPECT_TRUE(hasher.reads(file));
  for (int piece = 0; piece < 7; ++piece) {
    // Pieces are 786432 to 786438 bytes, so from the second on the declared lengths are no
    // multiple of 256 KiB: 786432, 1572865, 2359299.
    append(std::string((size_t{3} << 18) + static_cast<size_t>(piece), static_cast<char>('a' + piece)));
    hasher.advance_to(written.size());
    hasher.advance_to(10);  // never back
  }
  EXPECT_EQ(hasher.declared(), written.size());
  append("tail not yet declared");
  EXPECT_EQ(hasher.finish(written.size()), testing::sha256_of(written));
}

TEST_F(PrefixHasherTest, GivesNoDigestItCannotVouchFor) {
  append(std::string(3 << 20, 'z'));
  {
    PrefixHasher told_more(file, stop);
    told_more.advance_to(2 << 20);
    EXPECT_FALSE(told_more.finish(1 << 20));  // declared final beyond the length asked for
  }
  {
    PrefixHasher past_the_end(file, stop);
    EXPECT_FALSE(past_the_end.finish(4 << 20));  // the file is shorter than the bytes declared final
  }
  {
    PrefixHasher stopped(file, stop);
    stop = true;
    EXPECT_FALSE(stopped.finish(3 << 20));
  }
  PrefixHasher missing(dir / "missing", stop);
  EXPECT_FALSE(missing.reads(dir / "missing"));
  EXPECT_FALSE(missing.finish(0));
}

TEST_F(PrefixHasherTest, FileCreatedInItsPlaceIsAnotherFile) {
  append("first");
  PrefixHasher hasher(file, stop);
  std::filesystem::remove(file);
  append("second");
  EXPECT_FALSE(hasher.reads(file));
}

}  // namespace
}  // namespace kivo
