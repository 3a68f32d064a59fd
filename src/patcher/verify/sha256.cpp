#include "patcher/verify/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <memory>

#include "common/text.hpp"
#include "patcher/verify/block_reader.hpp"
#include "patcher/verify/mapping_fault_guard.hpp"

namespace kivo {
namespace {

// How much of a file is mapped at a time: large enough that mapping costs little per byte, small enough
// to add little to the resident memory of the threads that hash at once.
constexpr uint64_t kMappedWindow = 4 << 20;

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// One window of a file, mapped read-only with its pages in place (or not mapped at all).
class Window {
 public:
  Window(int fd, uint64_t start, size_t length)
      : address_(::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(start))),
        length_(length) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (mapped()) ::munmap(address_, length_);
  }
  bool mapped() const { return address_ != MAP_FAILED; }
  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(address_), length_}; }

 private:
  void* address_;
  size_t length_;
};

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

bool Sha256::update_mapped(std::span<const std::byte> bytes) {
  struct Update {
    EVP_MD_CTX* md;
    std::span<const std::byte> bytes;
  } update{ctx_->md, bytes};
  return read_mapping_guarded(bytes.data(), bytes.size(), [](void* context) {
    auto* u = static_cast<Update*>(context);
    EVP_DigestUpdate(u->md, u->bytes.data(), u->bytes.size());
  }, &update);
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

bool hashes_match(std::string_view a, std::string_view b) { return a.size() == b.size() && iequals_ascii(a, b); }

namespace {

// Hashes the file from byte `total` up to byte `end` (or its end) with pread(): the way that copies, and
// what could not be mapped or was added after the file was measured. With `ahead`, the next block is read
// on a thread of its own while this one is hashed.
Status hash_by_reading(int fd, Sha256& digest, uint64_t& total, const HashReadObserver& after_read, bool ahead,
                       uint64_t end = UINT64_MAX) {
  BlockReader reader(fd, total, end, kHashReadSize, ahead);
  for (;;) {
    auto block = reader.next();
    if (!block) return fail(LauncherError::io_errno(block.error()));
    if (block->empty()) return {};
    digest.update(*block);
    total += block->size();
    if (after_read && !after_read(total)) return fail(LauncherError::cancelled());
  }
}

// Hashes the file's first `size` bytes window by window where it is mapped; stops at the first window
// that cannot be mapped, leaving the rest to the caller. The next window's reading from disk is started
// while this one is hashed.
Status hash_mapped(int fd, uint64_t size, Sha256& digest, uint64_t& total, const HashReadObserver& after_read) {
  while (total < size) {
    const Window window(fd, total, static_cast<size_t>(std::min(kMappedWindow, size - total)));
    if (!window.mapped()) return {};
    if (const uint64_t next = total + window.bytes().size(); next < size)
      ::posix_fadvise(fd, static_cast<off_t>(next), kMappedWindow, POSIX_FADV_WILLNEED);
    const auto bytes = window.bytes();
    for (size_t done = 0; done < bytes.size();) {
      const size_t block = std::min<size_t>(kHashReadSize, bytes.size() - done);
      if (!digest.update_mapped(bytes.subspan(done, block))) return fail(LauncherError::io_errno(EIO));
      done += block;
      total += block;
      if (after_read && !after_read(total)) return fail(LauncherError::cancelled());
    }
  }
  return {};
}

// Hashing through a mapping saves the copy out of the page cache but takes a page fault per 4 KiB, and
// which costs more depends on the machine: where faults are cheap the mapping was 10% faster, on a
// virtual machine with dear faults reading was 25% faster. So the first file large enough to tell is
// hashed a stretch each way, and the faster way serves every later file of the process.
enum class ReadWay { untried, mapped, copied };
std::atomic<ReadWay> g_read_way{ReadWay::untried};
constexpr uint64_t kTrialStretch = 2 * kMappedWindow;

// Hashes the file's first two stretches, one mapped and one copied, timing each, and returns the faster
// way; the unknown way when the mapping failed or the file shrank meanwhile.
Result<ReadWay> hash_trial(int fd, Sha256& digest, uint64_t& total, const HashReadObserver& after_read) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (auto mapped = hash_mapped(fd, kTrialStretch, digest, total, after_read); !mapped) return fail(mapped.error());
  if (total != kTrialStretch) return ReadWay::untried;
  const auto halfway = Clock::now();
  if (auto copied = hash_by_reading(fd, digest, total, after_read, false, 2 * kTrialStretch); !copied)
    return fail(copied.error());
  if (total != 2 * kTrialStretch) return ReadWay::untried;
  return halfway - start <= Clock::now() - halfway ? ReadWay::mapped : ReadWay::copied;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path, const HashReadObserver& after_read, bool ahead) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  const FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(LauncherError::io_errno(errno));
  Sha256 digest;
  uint64_t total = 0;
  const auto size = static_cast<uint64_t>(st.st_size);
  // A thread reading ahead takes the copy off the hashing thread, while a mapping's pages would still cost
  // it their faults and TLB misses: with one, the file is always read (1 GB here: mapped ahead on a
  // second thread 628 ms, read ahead 560 ms).
  if (S_ISREG(st.st_mode) && !ahead) {
    ReadWay way = g_read_way.load(std::memory_order_relaxed);
    if (way == ReadWay::untried && size >= 4 * kTrialStretch) {
      auto tried = hash_trial(fd, digest, total, after_read);
      if (!tried) return fail(tried.error());
      way = *tried;
      if (way != ReadWay::untried) g_read_way.store(way, std::memory_order_relaxed);
    }
    if (way != ReadWay::copied)
      if (auto mapped = hash_mapped(fd, size, digest, total, after_read); !mapped) return fail(mapped.error());
  }
  if (auto read = hash_by_reading(fd, digest, total, after_read, ahead); !read) return fail(read.error());
  // Cut shorter while it was read: an I/O error whichever way it was read, as a mapping's fault is.
  if (S_ISREG(st.st_mode) && total < size) return fail(LauncherError::io_errno(EIO));
  return digest.finish_hex();
}

}  // namespace kivo
