// The game's crash logs as the game left them. The input is split at form feeds into the six log files
// (an empty part: no file) and Wine's crash report. Gathering never fails: its text is the fixed one or
// up to three sections, the first from the first primary log with a non-blank line, each at most as long
// as its group keeps, every line from that file; the crash report joins as a section of its own.
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "patcher/install/game_layout.hpp"
#include "process/crash_logs.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;
namespace fs = std::filesystem;

namespace {

const GameLayout& layout() {
  static const GameLayout brakka = game_layout(kServedGameId);
  return brakka;
}

// The primary logs, then the secondary ones.
const std::vector<std::string>& logs() {
  static const std::vector<std::string> all = [] {
    auto names = layout().primary_logs;
    names.insert(names.end(), layout().secondary_logs.begin(), layout().secondary_logs.end());
    return names;
  }();
  return all;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool has_non_blank_line(std::string_view text) {
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto game = fuzz::scratch_folder() / "game";
  std::error_code ec;
  fs::remove_all(game, ec);
  const auto parts = split(input, '\f');
  std::string first_primary;
  for (size_t i = 0; i < logs().size(); ++i) {
    if (i >= parts.size() || parts[i].empty()) continue;
    fuzz::put_file(game / logs()[i], parts[i]);
    if (i < layout().primary_logs.size() && first_primary.empty() && is_utf8(parts[i]) && has_non_blank_line(parts[i]))
      first_primary = fs::path(logs()[i]).filename().string();
  }

  const std::string text = gather_crash_logs(game, layout());
  require(is_utf8(text), "the text is UTF-8");
  if (text == "No recent crash log entries recorded.") {
    require(first_primary.empty(), "a primary log with a line yields a section");
  } else {
    if (!first_primary.empty()) require(text.starts_with("[Log: " + first_primary + "]\n"), "the first primary log with a line comes first");
    // Sections are parted by an empty line, which no section holds (blank lines are left out).
    std::vector<std::string_view> sections;
    std::string_view rest = text;
    for (auto end = rest.find("\n\n"); end != std::string_view::npos; end = rest.find("\n\n")) {
      sections.push_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    sections.push_back(rest);
    require(sections.size() <= 3, "one primary section and two secondary ones at most");
    for (size_t i = 0; i < sections.size(); ++i) {
      require(sections[i].starts_with("[Log: "), "each section names its log");
      const size_t kept = i == 0 && !first_primary.empty() ? 25 : 12;
      require(split(sections[i], '\n').size() <= kept + 1, "a section keeps its group's number of lines at most");
    }
  }

  const std::string_view report = parts.size() > logs().size() ? parts[logs().size()] : std::string_view();
  const std::string tail = crash_log_tail(game, layout(), report);
  require(is_utf8(tail), "the log tail is UTF-8");
  require(has_non_blank_line(lossy_utf8(report)) == (tail.find("[Wine crash report]") != std::string::npos) ||
              text.find("[Wine crash report]") != std::string::npos,
          "a crash report with a line joins as its own section");
  return 0;
}
