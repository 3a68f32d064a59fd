/*
 * Checks that a tree holds nothing but files, folders and links that stay inside it.
 * tree_link_problem walks the tree without descending through linked folders and hands each link
 * to link_problem, which has the kernel resolve it through open_beneath. The error number, or the
 * type of what was reached, becomes the message, and the walk stops at the first problem.
 */
#include "update/tree_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace kivo {
namespace {

// Opens `relative` below the folder `root_fd`, following links, never above that folder (nor through an
// absolute link or a /proc link). The descriptor, or -errno.
int open_beneath(int root_fd, const fs::path& relative) {
  open_how how{};
  // O_PATH yields a descriptor without opening the target for reading or writing, so reaching a
  // FIFO or device neither blocks nor triggers it.
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

std::optional<std::string> link_problem(int root_fd, const fs::path& relative, const std::string& shown) {
  int fd = open_beneath(root_fd, relative);
  if (fd == -EXDEV) return fmt::format("link {} points outside its folder", shown);
  if (fd == -ENOENT) return fmt::format("link {} leads to nothing in its folder", shown);
  if (fd == -ELOOP) return fmt::format("link {} leads round in a loop", shown);
  // Whatever else goes wrong refuses the link as well, including ENOSYS from a kernel without
  // openat2.
  if (fd < 0) return fmt::format("link {} cannot be followed: {}", shown, std::strerror(-fd));
  struct stat st{};
  // The link has been followed to its end, so this is the type of the final target. A failed fstat
  // counts as not plain.
  bool plain = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  ::close(fd);
  if (!plain) return fmt::format("link {} leads to a device, FIFO or other special file", shown);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tree_link_problem(const fs::path& root, const fs::path& shown_as) {
  int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return fmt::format("{} cannot be opened: {}", shown_as.string(), std::strerror(errno));
  std::optional<std::string> problem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !problem && !ec && it != end; it.increment(ec)) {
    auto relative = it->path().lexically_relative(root);
    auto shown = (shown_as / relative).string();
    auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::symlink)
      problem = link_problem(root_fd, relative, shown);
    else if (type != fs::file_type::regular && type != fs::file_type::directory)
      problem = fmt::format("{} is a device, FIFO or other special file", shown);
  }
  // A read error ends the loop just as the end of the tree does. Without this test a folder that
  // cannot be listed would pass as a tree without problems.
  if (!problem && ec) problem = fmt::format("{} cannot be read: {}", shown_as.string(), ec.message());
  ::close(root_fd);
  return problem;
}

}  // namespace kivo
