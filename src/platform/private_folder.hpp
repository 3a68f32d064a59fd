#pragma once
// Where the per-user lock, socket and hand-over files go: a folder only this user can put files in or
// replace them. Never a shared temporary folder, where another user could plant a file or socket first.
#include <filesystem>
#include <optional>
#include <string>

#include "core/launcher_error.hpp"
#include "platform/folders.hpp"

namespace kivo {

// A folder itself (not a link to one), owned by this user and writable by no one else.
bool is_own_folder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR when it is such a folder, else the launcher's local data folder (created when missing)
// when it is; Validation error, naming both, when neither is.
Result<std::filesystem::path> private_folder(const Folders& folders);

}  // namespace kivo
