#pragma once
#include <cstdint>
#include <filesystem>

#include "core/launcher_error.hpp"
#include "platform/disk_space.hpp"

namespace kivo {

// Validation "Insufficient disk space on target drive ({free} GB free, {required} GB required). ...",
// with both figures in GB to two decimals: the one refusal of every step that measures the room first.
LauncherError insufficient_disk_space(uint64_t free_bytes, uint64_t required_bytes);

// The refusal above when the volume holding `path` (or its nearest existing ancestor) has fewer free
// bytes than `required_bytes`. A volume that cannot be measured, or that reports no free bytes at all
// (as some network shares do), is not refused.
Status check_disk_space(const DiskSpaceQuery& query, const std::filesystem::path& path, uint64_t required_bytes);

}  // namespace kivo
