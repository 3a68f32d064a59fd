#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/launcher_error.hpp"
#include "platform/folders.hpp"

namespace kivo {

// A page that sends the browser on to serve-page's tokenised address, in a file only this user can read
// (mode 0600, in a folder of the user's own). The browser is started with the file's address, so the
// token never appears in a process's arguments or environment. The file is removed when this goes.
class PageOpenerFile {
 public:
  static Result<PageOpenerFile> write(const Folders& folders, uint16_t port, std::string_view page_url);
  PageOpenerFile(PageOpenerFile&& other) noexcept : file_(std::exchange(other.file_, {})) {}
  PageOpenerFile(const PageOpenerFile&) = delete;
  ~PageOpenerFile();

  // The file's "file://" address.
  std::string url() const { return "file://" + file_.string(); }
  const std::filesystem::path& path() const { return file_; }

 private:
  explicit PageOpenerFile(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace kivo
