/*
 * Offers SHA-256 as hex text for bytes in memory and for files.
 */
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo::devservice {

std::string sha256_hex(std::string_view bytes);          // 64 lower-case hex digits
// Fails with an I/O error when the file cannot be opened or read.
Result<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace kivo::devservice
