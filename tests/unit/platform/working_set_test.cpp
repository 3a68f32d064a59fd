#include "platform/working_set.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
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

// Pages of [start, end) that this process maps, from its page map (bit 63: present).
size_t mapped_pages(uintptr_t start, uintptr_t end) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  size_t mapped = 0;
  for (uintptr_t page = start; page < end; page += 4096) {
    uint64_t entry = 0;
    if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(page / 4096 * sizeof entry)) == sizeof entry && (entry >> 63))
      ++mapped;
  }
  ::close(fd);
  return mapped;
}

struct Segment {
  uintptr_t start = 0, end = 0;
};

// The code segment of the loaded library whose path contains `name`.
Segment code_segment_of(const std::string& name) {
  struct Search {
    std::string name;
    Segment found;
  } search{name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        if (object->dlpi_name == nullptr || std::string(object->dlpi_name).find(search->name) == std::string::npos) return 0;
        for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = object->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || !(segment.p_flags & PF_X)) continue;
          search->found = {(object->dlpi_addr + segment.p_vaddr + 4095) & ~uintptr_t{4095},
                           (object->dlpi_addr + segment.p_vaddr + segment.p_filesz) & ~uintptr_t{4095}};
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

using Compress = decltype(&compress2);
using Uncompress = decltype(&uncompress);

bool round_trips(Compress pack, Uncompress unpack) {
  std::string text(64 << 10, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 31 + i / 97) % 26);
  std::vector<Bytef> packed(compressBound(text.size()));
  uLongf packed_size = packed.size();
  if (pack(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9) != Z_OK) return false;
  std::string unpacked(text.size(), '\0');
  uLongf unpacked_size = unpacked.size();
  return unpack(reinterpret_cast<Bytef*>(unpacked.data()), &unpacked_size, packed.data(), packed_size) == Z_OK &&
         unpacked == text;
}

// A library's code leaves this process's memory but stays in the system's file cache, for the next process
// that maps it, and runs as before on its next call. The library is a fresh copy of zlib that only this
// process maps, so its pages are the launcher's alone, as the web engine's are once its processes end.
TEST(WorkingSet, LibraryCodeLeavesThisProcessButStaysInTheFileCache) {
  testing::TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "files in memory only have no file cache to stay in";
  Dl_info zlib{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&compress2), &zlib), 0);
  const auto copy = dir / "libz-copy.so";
  std::filesystem::copy_file(zlib.dli_fname, copy);
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Written back and out of the cache, so that its pages come in as an installed library's do: read on
  // the faults of the process that runs it.
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
  void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto pack = reinterpret_cast<Compress>(::dlsym(library, "compress2"));
  const auto unpack = reinterpret_cast<Uncompress>(::dlsym(library, "uncompress"));
  ASSERT_TRUE(pack && unpack);
  ASSERT_TRUE(round_trips(pack, unpack));  // its code in use
  const Segment code = code_segment_of(copy.filename().string());
  ASSERT_LT(code.start, code.end);
  const size_t before = mapped_pages(code.start, code.end);
  ASSERT_GT(before, 0u);

  release_file_pages();

  EXPECT_EQ(mapped_pages(code.start, code.end), 0u) << "of " << before;
  EXPECT_GE(resident_pages(reinterpret_cast<const void*>(code.start), code.end - code.start), before);
  EXPECT_TRUE(round_trips(pack, unpack));
  ::dlclose(library);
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
