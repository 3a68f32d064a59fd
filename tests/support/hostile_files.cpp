/*
 * Keeps a fixed table of awkward things to plant at a path, and a watchdog for work that may hang
 * on one of them. Each planter clears the path first, so planters can follow one another there in
 * any order. The watchdog runs the work on a second thread and, when its minute is over, opens the
 * FIFO's other end to free it.
 */
#include "support/hostile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace kivo::testing {
namespace fs = std::filesystem;

const std::vector<HostileFile>& hostile_files() {
  static const std::vector<HostileFile> files = {
      {"an 8 GiB sparse file",
       [](const fs::path& path) {
         // Without this, the open below would follow a link left here or wait on a FIFO.
         fs::remove_all(path);
         int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         // Setting the length writes no data, so the 8 << 30 = 8,589,934,592 bytes take next to no
         // disk space; off_t keeps the shift from overflowing an int.
         if (fd >= 0) {
           (void)::ftruncate(fd, off_t{8} << 30);
           ::close(fd);
         }
       }},
      {"a link to /dev/zero",
       [](const fs::path& path) {
         fs::remove_all(path);
         fs::create_symlink("/dev/zero", path);
       }},
      {"a FIFO",
       [](const fs::path& path) {
         fs::remove_all(path);
         ::mkfifo(path.c_str(), 0644);
       }},
      {"a folder",
       [](const fs::path& path) {
         fs::remove_all(path);
         fs::create_directories(path / "inside");
       }},
  };
  return files;
}

bool finishes_without_blocking(const std::function<void()>& work, const fs::path& fifo) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
  // A writer that comes and goes lets a blocked open return, and the read that follows sees the end.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // A non-blocking open for writing fails when no reader is at the FIFO, and then there is nothing
  // to close.
  if (fd >= 0) ::close(fd);
  done.wait();
  return false;
}

}  // namespace kivo::testing
