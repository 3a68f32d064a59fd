#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/install/game_layout.hpp"

namespace kivo {

// The game's log files (its layout names them), primary logs first (the first that has a line is the
// one a crash report shows), then the secondary ones (each that has a line is shown).
std::vector<std::filesystem::path> game_log_files(const std::filesystem::path& game_folder, const GameLayout& layout);

// The recent entries of a game's logs (its layout names them): one section from the first primary log
// that has a non-blank line, and one from each secondary log that has one. Never fails; without any
// section a fixed text.
std::string gather_crash_logs(const std::filesystem::path& game_folder, const GameLayout& layout);

// What a crash report shows: the game's log sections, then Wine's debugger report (faulting module,
// registers, backtrace, loaded modules) as a section of its own when there is one.
std::string crash_log_tail(const std::filesystem::path& game_folder, const GameLayout& layout,
                           std::string_view debugger_report);

}  // namespace kivo
