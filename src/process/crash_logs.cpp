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

// The non-blank lines of a text file; nothing when it is missing or not UTF-8 text.
std::optional<std::vector<std::string>> non_blank_lines(const fs::path& path) {
  auto text = read_file(path);
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return lines;
}

std::optional<std::string> section(const fs::path& path, size_t keep) {
  auto lines = non_blank_lines(path);
  if (!lines || lines->empty()) return std::nullopt;
  std::string out = "[Log: " + path.filename().string() + "]";
  for (size_t i = lines->size() > keep ? lines->size() - keep : 0; i < lines->size(); ++i) out += "\n" + (*lines)[i];
  return out;
}

}  // namespace

std::string gather_crash_logs(const fs::path& game_folder) {
  const fs::path client = game_folder / "client";
  const fs::path primaries[] = {client / "logs" / "new_brk_logon.jsonl", game_folder / "logs" / "new_brk_logon.jsonl",
                                client / "x64" / "brk64_d3d9.log", client / "log.txt"};
  const fs::path secondaries[] = {client / "logs" / "d3d9_compat.log", client / "logs" / "brkhook_faults.log"};

  std::vector<std::string> sections;
  for (const auto& path : primaries) {
    if (auto found = section(path, kPrimaryLines)) {
      sections.push_back(std::move(*found));
      break;
    }
  }
  for (const auto& path : secondaries)
    if (auto found = section(path, kSecondaryLines)) sections.push_back(std::move(*found));

  if (sections.empty()) return "No recent crash log entries recorded.";
  std::string text = sections.front();
  for (size_t i = 1; i < sections.size(); ++i) text += "\n\n" + sections[i];
  return text;
}

}  // namespace kivo
