#include "cli/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/mime_types.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// A built page is a few hundred KiB in a few dozen files; these only stop a wrong folder (a home, "/")
// from being read into memory.
constexpr size_t kMaxFiles = 512;
constexpr uint64_t kMaxBytes = 64ull << 20;

// Reads a regular file of at most `budget` bytes; nothing when it is not one, is longer, or fails.
std::optional<std::string> read_bounded(const fs::path& file, uint64_t budget) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= budget) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      at += static_cast<size_t>(got);
    }
    // The end must come where fstat said: a file that changed meanwhile is not taken as whole.
    char extra;
    if (at == bytes.size() && ::read(fd, &extra, 1) == 0) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<PageFiles> PageFiles::load(const fs::path& dir) {
  PageFiles page;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (page.files_.size() == kMaxFiles)
      return fail(LauncherError::other(fmt::format("{} holds more than {} files: not a built page", dir.string(), kMaxFiles)));
    auto name = "/" + it->path().lexically_relative(dir).generic_string();
    auto bytes = read_bounded(it->path(), kMaxBytes - total);
    if (!bytes)
      return fail(LauncherError::other(fmt::format("cannot read {} (or the page is over {} MiB)", it->path().string(), kMaxBytes >> 20)));
    total += bytes->size();
    page.files_.emplace(std::move(name), File{std::move(*bytes), mime_type_for(it->path().filename().string())});
  }
  if (ec) return fail(LauncherError::io(ec));
  if (!page.find("/")) return fail(LauncherError::other(fmt::format("no index.html in {}", dir.string())));
  return page;
}

const PageFiles::File* PageFiles::find(std::string_view path) const {
  auto it = files_.find(path == "/" ? std::string_view("/index.html") : path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace kivo
