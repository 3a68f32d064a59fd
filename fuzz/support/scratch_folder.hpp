#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace kivo::fuzz {

// One folder per fuzzing process on a memory file system (/dev/shm when there is one), removed when the
// process ends: targets that go through files do so at memory speed and leave nothing behind.
const std::filesystem::path& scratch_folder();

// Folders whose roaming, local and cache folders all lie inside the scratch folder.
Folders scratch_folders();

// The bytes of a file, or "<missing>" when it cannot be read (so that a comparison shows the difference).
std::string file_bytes(const std::filesystem::path& path);
void put_file(const std::filesystem::path& path, std::string_view bytes);

// Aborts with `what` when `condition` is false: libFuzzer records the input that broke the property.
void require(bool condition, std::string_view what);

}  // namespace kivo::fuzz
