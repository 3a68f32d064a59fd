/*
 * Compares the free space of a volume with the bytes a step needs, and words the refusal when
 * there is too little.
 */
#include "patcher/disk_space_check.hpp"

#include <fmt/format.h>

#include "app/settings.hpp"

namespace kivo {
namespace {

// 2^30 bytes, so 1610612736 bytes are shown as 1.50 GB.
constexpr double kGigabyte = 1073741824.0;

}  // namespace

LauncherError insufficient_disk_space(uint64_t free_bytes, uint64_t required_bytes) {
  return LauncherError::validation(fmt::format(
      "Insufficient disk space on target drive ({:.2f} GB free, {:.2f} GB required). Free up disk space or choose "
      "another folder in Settings.",
      static_cast<double>(free_bytes) / kGigabyte, static_cast<double>(required_bytes) / kGigabyte));
}

Status check_disk_space(const DiskSpaceQuery& query, const std::filesystem::path& path, uint64_t required_bytes) {
  auto space = disk_space_for(query, path);
  // The missing measurement is tested first because the later tests read through it; exactly
  // enough space passes.
  if (!space || space->free_bytes == 0 || space->free_bytes >= required_bytes) return {};
  return fail(insufficient_disk_space(space->free_bytes, required_bytes));
}

}  // namespace kivo
