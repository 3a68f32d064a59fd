/*
 * Checks that file pages mapped by this process can be released from memory and read back
 * unchanged. The test maps a 4 MiB file, touches each page, counts resident pages before and after
 * release_file_pages, then compares the contents. It skips where the file system or kernel cannot
 * do this.
 */
#include "platform/working_set.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/test_app.hpp"

namespace kivo {
namespace {

// mincore fills one byte per page, with the low bit set for a resident page. On failure SIZE_MAX
// fails both the equality and the less-than check below.
size_t resident_pages(const void* address, size_t length) {
  std::vector<unsigned char> pages(length / 4096);
  if (::mincore(const_cast<void*>(address), length, pages.data()) != 0) return SIZE_MAX;
  return static_cast<size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
}

// A file mapped by this process alone loses its resident pages and still reads the same afterwards.
TEST(WorkingSet, FilePagesOnlyThisProcessMapsAreHandedBackAndReadAgainIntact) {
  testing::TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "files in memory only have no pages to hand back";

  constexpr size_t kLength = 4 << 20;
  std::vector<unsigned char> content(kLength);
  // The page number is added because i * 7 alone repeats every 256 bytes and would make the pages
  // identical.
  for (size_t i = 0; i < kLength; ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  const auto path = dir / "library.so";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), kLength), static_cast<ssize_t>(kLength));
  ASSERT_EQ(::fsync(fd), 0);  // written back: clean pages, as a library's are
  void* mapped = ::mmap(nullptr, kLength, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  unsigned sum = 0;
  // One read per page faults it in; the sum goes into the message below so the reads have a use.
  for (size_t i = 0; i < kLength; i += 4096) sum += bytes[i];
  ASSERT_EQ(resident_pages(mapped, kLength), kLength / 4096) << sum;
  void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool can_page_out = ::madvise(probe, 4096, MADV_PAGEOUT) == 0;
  ::munmap(probe, 4096);
  if (!can_page_out) GTEST_SKIP() << "this kernel cannot page out on request";

  release_file_pages();

  EXPECT_LT(resident_pages(mapped, kLength), kLength / 4096 / 2) << "of " << kLength / 4096;
  // Reading brings the pages back, so this must follow the count.
  EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes));
  ::munmap(mapped, kLength);
}

}  // namespace
}  // namespace kivo
