#pragma once
#include <filesystem>
#include <map>

#include "core/launcher_error.hpp"
#include "demo_game.hpp"

namespace kivo::devservice {

// Writes a ZIP of `files` that is the same byte for byte every time: entries in path order, one fixed
// modification time, Unix modes kept (so programs stay executable), deflated at one fixed level.
// Written to a temporary sibling first, so a reader never sees half a package.
Status write_zip_package(const std::filesystem::path& target, const std::map<std::string, DemoFile>& files);

}  // namespace kivo::devservice
