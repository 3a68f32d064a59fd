/*
 * Multiplies statvfs block counts by the fragment size, widened to 64 bits first; f_bavail leaves
 * out blocks reserved for root.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

namespace kivo {

std::optional<DiskSpace> StatvfsDiskSpace::query(const std::filesystem::path& existing_path) const {
  struct statvfs st {};
  if (::statvfs(existing_path.c_str(), &st) != 0) return std::nullopt;
  return DiskSpace{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace kivo
