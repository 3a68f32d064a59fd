#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/install/install_location.hpp"

namespace kivo {

// Two paths naming the same folder, compared component by component (a trailing separator is ignored).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` is `folder` or lies inside it, compared component by component as same_path does.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Reads the text of an install record: an object with the four keys (each once) or a list of the four values.
std::optional<InstallRecord> parse_install_record(std::string_view text);

// "last_game_dir.txt" in the launcher's local data folder; through LOCALAPPDATA when `app` is null or
// cannot name that folder; nothing when neither is known.
std::optional<std::filesystem::path> remembered_folder_file(const AppContext* app);

// The remembered install folder of the registry (the app's Registry facility, or the JSON file registry
// of the process environment when `app` is null), trimmed; nothing when absent or blank.
std::optional<std::filesystem::path> registry_install_dir(const AppContext* app);

}  // namespace kivo
