#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/launcher_error.hpp"

namespace kivo {

// Positional writes of whole blocks from memory aligned like this may bypass the page cache.
inline constexpr size_t kDirectWriteAlignment = 4096;

struct AlignedFree {
  void operator()(char* memory) const;
};
using AlignedBuffer = std::unique_ptr<char[], AlignedFree>;
// `length` bytes (rounded up to whole blocks) at kDirectWriteAlignment; nullptr when memory is short.
AlignedBuffer allocate_aligned_buffer(size_t length);

// An open partial file (closed on destruction). Positional writes never move a shared offset, so
// several threads may write disjoint ranges of one handle. Io errors name the file.
class PartFile {
 public:
  enum class Mode {
    CreateEmpty,     // read/write, created or emptied
    ExistingAppend,  // write at the end, no creation
    // Read/write, no creation, no truncation. Whole aligned blocks are written past the page cache where
    // the file system allows it: a chunk goes from its buffer to the disk without being copied into
    // cache pages that would then be written back too, which halves the processor time of a download.
    ExistingChunks,
  };
  static Result<PartFile> open(const std::filesystem::path& path, Mode mode);
  PartFile(PartFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), direct_fd_(std::exchange(other.direct_fd_, -1)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  // Gives an empty file `length` bytes of disk space (a sparse length where the file system cannot).
  // A volume too full for it gets nothing: whatever part of the length was reserved is given back.
  Status allocate(uint64_t length);
  Status write_at(uint64_t offset, std::string_view bytes) const;  // every byte, or an Io error
  Status append(std::string_view bytes) const;
  Status sync() const;
  // Asks the kernel to start writing a range to disk now (no waiting), so the final sync finds little
  // left to do and dirty pages do not pile up during a long download. Best effort.
  void start_writeback(uint64_t offset, uint64_t length) const;

 private:
  PartFile(std::filesystem::path path, int fd, int direct_fd) : path_(std::move(path)), fd_(fd), direct_fd_(direct_fd) {}
  bool writes_directly(uint64_t offset, std::string_view bytes) const;
  LauncherError error(int os_errno) const;

  std::filesystem::path path_;
  int fd_;
  int direct_fd_;                             // -1 without page-cache bypass
  mutable std::atomic<bool> direct_refused_{false};  // set when the file system turned a direct write down
};

// The file's length, or nothing when it does not exist or cannot be read.
std::optional<uint64_t> part_file_length(const std::filesystem::path& path);

// Appends through a buffer so the disk sees large writes; flush() writes what is held.
class BufferedAppender {
 public:
  BufferedAppender(const PartFile& file, size_t capacity) : file_(file) { buffer_.reserve(capacity); }
  Status write(std::string_view piece);
  Status flush();

 private:
  const PartFile& file_;
  std::string buffer_;
};

}  // namespace kivo
