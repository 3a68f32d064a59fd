#pragma once
#include <cstdint>
#include <filesystem>

#include "core/launcher_error.hpp"
#include "platform/disk_space.hpp"

namespace kivo {

// Room for a file of `size` bytes of which `on_disk` are already there: the missing bytes plus a
// 256 MiB reserve, so a download never fills the volume to its last byte. Validation with the
// "Insufficient disk space on target drive …" text when the volume holding `folder` (or its nearest
// existing ancestor) has less free space; success when the free space cannot be read or reads 0.
Status ensure_disk_room(const DiskSpaceQuery& query, const std::filesystem::path& folder, uint64_t size,
                        uint64_t on_disk);

}  // namespace kivo
