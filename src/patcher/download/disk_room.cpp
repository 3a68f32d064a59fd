/*
 * Works out how much free space a partly present file still needs and has the volume checked for
 * it.
 */
#include "patcher/download/disk_room.hpp"

#include <limits>

#include "patcher/disk_space_check.hpp"

namespace kivo {
namespace {

constexpr uint64_t kDiskReserve = 268435456;

}  // namespace

Status ensure_disk_room(const DiskSpaceQuery& query, const std::filesystem::path& folder, uint64_t size,
                        uint64_t on_disk) {
  const uint64_t missing = on_disk >= size ? 0 : size - on_disk;
  // Stays at the maximum rather than wrapping round to a small, easily met requirement.
  const uint64_t required =
      missing > std::numeric_limits<uint64_t>::max() - kDiskReserve ? std::numeric_limits<uint64_t>::max()
                                                                      : missing + kDiskReserve;
  return check_disk_space(query, folder, required);
}

}  // namespace kivo
