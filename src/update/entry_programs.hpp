#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// Before a new version becomes current: each of its entry programs (kivo-client, which it must have, and
// kivoctl when it has one) is an ELF program for this machine (x86-64, 64-bit, little-endian) that
// answers `--version` with `version` as the last word of its first line, within `limit`. Integrity error
// naming the program and what is wrong.
Status check_entry_programs(const std::filesystem::path& version_dir, std::string_view version,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kivo
