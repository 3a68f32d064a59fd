#include "patcher/download/disk_room.hpp"

#include <fmt/format.h>

#include <limits>

#include "app/settings.hpp"

namespace kivo {
namespace {

constexpr uint64_t kDiskReserve = 268435456;
constexpr double kGigabyte = 1073741824.0;

}  // namespace

Status ensure_disk_room(const DiskSpaceQuery& query, const std::filesystem::path& folder, uint64_t size,
                        uint64_t on_disk) {
  auto space = disk_space_for(query, folder);
  if (!space || space->free_bytes == 0) return {};
  const uint64_t missing = on_disk >= size ? 0 : size - on_disk;
  const uint64_t required =
      missing > std::numeric_limits<uint64_t>::max() - kDiskReserve ? std::numeric_limits<uint64_t>::max()
                                                                      : missing + kDiskReserve;
  if (space->free_bytes >= required) return {};
  return fail(LauncherError::validation(fmt::format(
      "Insufficient disk space on target drive ({:.2f} GB free, {:.2f} GB required). Free up disk space or choose "
      "another folder in Settings.",
      static_cast<double>(space->free_bytes) / kGigabyte, static_cast<double>(required) / kGigabyte)));
}

}  // namespace kivo
