/*
 * Turns a game's log files, and for a crash the debugger's report, into one text of headed
 * sections. Both texts collect their log sections through the same helper and are joined with a
 * blank line between sections; the crash version adds its report last, before joining. Files are
 * read whole and cut to their last lines afterwards.
 */
#include "process/crash_logs.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPrimaryLines = 25;
constexpr size_t kSecondaryLines = 12;

// The non-blank lines of a text, each without the "\r" of a CR LF line end.
std::vector<std::string> non_blank_lines(std::string_view rest) {
  std::vector<std::string> lines;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return lines;
}

// A heading and the last `keep` lines under it.
std::string section(std::string heading, const std::vector<std::string>& lines, size_t keep) {
  // With 40 lines and `keep` 25 it starts at index 15; with no more lines than `keep` it starts at
  // 0, since the unsigned subtraction could wrap.
  for (size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); ++i) heading += "\n" + lines[i];
  return heading;
}

// A log file's section; nothing when the file is missing, not UTF-8 text, or has no non-blank line.
std::optional<std::string> log_section(const fs::path& path, size_t keep) {
  auto text = read_file(path);
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  auto lines = non_blank_lines(*text);
  if (lines.empty()) return std::nullopt;
  return section("[Log: " + path.filename().string() + "]", lines, keep);
}

std::vector<std::string> log_sections(const fs::path& game_folder, const GameLayout& layout) {
  std::vector<std::string> sections;
  for (const auto& path : layout.primary_logs) {
    if (auto found = log_section(game_folder / path, kPrimaryLines)) {
      sections.push_back(std::move(*found));
      // A primary log that is missing or blank gave no section, so the next one is tried; the
      // first that gives one ends the search.
      break;
    }
  }
  for (const auto& path : layout.secondary_logs)
    if (auto found = log_section(game_folder / path, kSecondaryLines)) sections.push_back(std::move(*found));
  return sections;
}

std::string joined(const std::vector<std::string>& sections) {
  if (sections.empty()) return "No recent crash log entries recorded.";
  std::string text = sections.front();
  for (size_t i = 1; i < sections.size(); ++i) text += "\n\n" + sections[i];
  return text;
}

}  // namespace

std::vector<fs::path> game_log_files(const fs::path& game_folder, const GameLayout& layout) {
  std::vector<fs::path> files;
  for (const auto* logs : {&layout.primary_logs, &layout.secondary_logs})
    for (const auto& log : *logs) files.push_back(game_folder / log);
  return files;
}

std::string gather_crash_logs(const fs::path& game_folder, const GameLayout& layout) {
  return joined(log_sections(game_folder, layout));
}

std::string crash_log_tail(const fs::path& game_folder, const GameLayout& layout, std::string_view debugger_report) {
  auto sections = log_sections(game_folder, layout);
  // The lines are copied out as strings, so the converted text may go at the end of this
  // statement.
  auto report = non_blank_lines(lossy_utf8(debugger_report));
  // The report's own line count as `keep` means none of its lines are cut.
  if (!report.empty()) sections.push_back(section("[Wine crash report]", report, report.size()));
  return joined(sections);
}

}  // namespace kivo
