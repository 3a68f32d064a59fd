#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/launcher_error.hpp"

namespace kivo {

// A listed file of an install folder, opened for hashing when it is a plain file of at least one byte.
class ListedFile {
 public:
  ListedFile() = default;  // missing, not a plain file (a folder, a link), or empty
  ListedFile(ListedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  ListedFile& operator=(ListedFile&&) = delete;
  ~ListedFile();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  friend class InstallFolder;
  explicit ListedFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  uint64_t size_ = 0;
};

// An install folder held open while its files are checked, so that each listed file costs one short
// lookup from the folder and one open, not a walk of the whole path for every question asked of it.
// Thread contract: open() may be called from several threads at once.
class InstallFolder {
 public:
  explicit InstallFolder(const std::filesystem::path& folder);
  ~InstallFolder();
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  // The file at `listed_path` ("/" or "\\" separated, kept inside the folder). A name that leaves the
  // folder counts as missing. Io when a plain file is there but cannot be opened or measured.
  Result<ListedFile> open(std::string_view listed_path) const;

 private:
  int fd_;
};

}  // namespace kivo
