#include "platform/working_set.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo {
namespace {

// Files whose pages live in memory only, or belong to a device: reclaiming them frees nothing.
bool backed_by_a_file(const std::string& path) {
  return path.starts_with('/') && !path.starts_with("/dev/") && !path.starts_with("/SYSV") &&
         !path.starts_with("/memfd:") && !path.ends_with("(deleted)");
}

}  // namespace

void release_file_pages() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (!backed_by_a_file(path)) continue;
    const auto dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Pages another process maps too are left alone by the system; failures leave pages where they are.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

}  // namespace kivo
