#pragma once
#include <filesystem>
#include <string>

namespace kivo {

// The recent entries of a game's logs: one section from the first primary log that has a non-blank
// line, and one from each secondary log that has one. Never fails; without any section a fixed text.
std::string gather_crash_logs(const std::filesystem::path& game_folder);

}  // namespace kivo
