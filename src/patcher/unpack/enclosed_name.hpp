#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// An archive entry name turned into a relative path that cannot leave the folder it is unpacked into:
// "/" and "\" both separate components, "." and empty components are dropped, ".." removes the
// component before it. Nothing when the name holds a NUL, is absolute, starts with a drive ("C:") or
// would climb above its folder at any point. The result joins its components with "/".
std::optional<std::string> enclosed_name(std::string_view raw_name);

// `folder` joined with the enclosed form of a relative name from an archive or the catalogue (which
// may use "\" as well as "/"); nothing when the name would leave the folder.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view name);

}  // namespace kivo
