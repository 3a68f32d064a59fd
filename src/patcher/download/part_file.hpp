#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/launcher_error.hpp"

namespace kivo {

// An open partial file (closed on destruction). Positional writes never move a shared offset, so
// several threads may write disjoint ranges of one handle. Io errors name the file.
class PartFile {
 public:
  enum class Mode {
    CreateEmpty,     // read/write, created or emptied
    ExistingAppend,  // write at the end, no creation
    // Read/write, no creation, no truncation. Writes go through the page cache, where reading the
    // package back (its digest, its unpacking) finds them without touching the disk.
    ExistingChunks,
  };
  static Result<PartFile> open(const std::filesystem::path& path, Mode mode);
  PartFile(PartFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  // Gives the file `length` bytes of disk space, keeping what it holds (a sparse length where the file
  // system cannot, or keeps its files in memory). A volume too full for it gets nothing: the file is cut
  // back to its old length, and whatever was reserved beyond it is given back.
  Status allocate(uint64_t length);
  Status write_at(uint64_t offset, std::string_view bytes) const;  // every byte, or an Io error
  Status append(std::string_view bytes) const;
  Status sync() const;
  // Asks the kernel to start writing a range to disk now (no waiting), so the final sync finds little
  // left to do and dirty pages do not pile up during a long download. Best effort.
  void start_writeback(uint64_t offset, uint64_t length) const;

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  LauncherError error(int os_errno) const;

  std::filesystem::path path_;
  int fd_;
};

// The file's length, or nothing when it does not exist or cannot be read.
std::optional<uint64_t> part_file_length(const std::filesystem::path& path);

// Appends through a buffer so the disk sees large writes; flush() writes what is held.
class BufferedAppender {
 public:
  BufferedAppender(const PartFile& file, size_t capacity) : file_(file) { buffer_.reserve(capacity); }
  Status write(std::string_view piece);
  Status flush();
  size_t buffered() const { return buffer_.size(); }  // bytes written but not yet in the file

 private:
  const PartFile& file_;
  std::string buffer_;
};

}  // namespace kivo
