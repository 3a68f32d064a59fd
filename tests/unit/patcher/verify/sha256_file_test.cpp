#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include "patcher/verify/sha256.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

// A file mapped whole, then cut down to one page behind the mapping's back.
class CutMappingDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(file, std::string(kLength, 'm'));
    fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* address = ::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(address, MAP_FAILED);
    bytes = static_cast<const std::byte*>(address);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
  }
  void TearDown() override {
    if (bytes) ::munmap(const_cast<std::byte*>(bytes), kLength);
    if (fd >= 0) ::close(fd);
  }

  static constexpr size_t kLength = 3 << 20;
  testing::TempDir dir;
  std::filesystem::path file = dir / "cut.bin";
  int fd = -1;
  const std::byte* bytes = nullptr;
};

TEST_F(CutMappingDeathTest, ReadPastTheNewEndFailsTheDigestNotTheProcess) {
  Sha256 digest;
  EXPECT_TRUE(digest.update_mapped(std::span(bytes, 4096)));
  EXPECT_FALSE(digest.update_mapped(std::span(bytes + 4096, kLength - 4096)));
  EXPECT_FALSE(Sha256().update_mapped(std::span(bytes + (1 << 20), 1 << 20)));  // and again, on a fresh digest
}

TEST_F(CutMappingDeathTest, FaultOutsideAGuardedReadStillEndsTheProcess) {
  Sha256().update_mapped(std::span(bytes, 4096));  // the guard is in place
  EXPECT_DEATH(
      {
        volatile std::byte past_the_end = bytes[1 << 20];
        (void)past_the_end;
      },
      "");
}

TEST(Sha256File, FileOfManyBlocksHasItsDigestWithAndWithoutReadingAhead) {
  testing::TempDir dir;
  std::string data;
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
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
  }
}

// The first file of 32 MiB or more hashes a stretch mapped and a stretch copied to choose the faster
// way: the digest and the progress are those of one plain read, on this call and the next.
TEST(Sha256File, FileLargeEnoughToTryBothWaysHasItsDigest) {
  testing::TempDir dir;
  std::string data((33u << 20) + 3, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13) % 251);
  testing::write_text(dir / "large.bin", data);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    uint64_t last = 0;
    bool steady = true;
    auto digest = sha256_file(dir / "large.bin", [&](uint64_t total) {
      steady = steady && total > last && (total - last == (1u << 20) || total == data.size());
      last = total;
      return true;
    });
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, testing::sha256_of(data));
    EXPECT_TRUE(steady);
    EXPECT_EQ(last, data.size());
  }
}

TEST(Sha256File, FileCutShorterWhileHashedIsAnIoError) {
  testing::TempDir dir;
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    testing::write_text(dir / "cut.bin", std::string(40u << 20, 'c'));
    auto digest = sha256_file(dir / "cut.bin", [&](uint64_t total) {
      if (total == (1u << 20)) std::filesystem::resize_file(dir / "cut.bin", 20u << 20);
      return true;
    }, ahead);
    ASSERT_FALSE(digest);
    EXPECT_TRUE(digest.error().is(ErrorKind::Io)) << digest.error().message();
  }
}

}  // namespace
}  // namespace kivo
