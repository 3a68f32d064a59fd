/*
 * Reads the starter's report from its beginning on each call and keeps no state, so it can be
 * called again as the text grows. Lines with an unknown first word are skipped, and parsing stops
 * at the first incomplete piece, keeping what was found before it.
 */
#include "platform/linux/starter_report.hpp"

#include <charconv>

namespace kivo {
namespace {

// The whole text must be a number that fits T: "12x", an empty text, or 4294967296 for uint32_t
// give nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "WORD REST": the word and what follows the first blank (empty without one).
std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

StarterReport read_starter_report(std::string_view text) {
  StarterReport report;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) break;
    auto [word, rest] = split_word(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (word == "started") {
      auto [pid, created] = split_word(rest);
      auto p = number<uint32_t>(pid);
      auto c = number<uint64_t>(created);
      if (p && c) report.started = WindowsProcess{*p, *c};
    } else if (word == "failed") {
      // The code is dropped: "failed 2 Not found" leaves "Not found".
      report.failure = std::string(split_word(rest).second);
    } else if (word == "crash-report") {
      auto length = number<size_t>(rest);
      // The report is taken by length because it may hold line ends itself. The extra byte is its
      // closing line end, so "crash-report 5" needs 6 more bytes.
      if (!length || text.size() < *length + 1) break;
      report.crash_report = std::string(text.substr(0, *length));
      text.remove_prefix(*length + 1);
    } else if (word == "exited") {
      report.exit_code = number<uint32_t>(rest);
    } else if (word == "gone") {
      report.gone = true;
    }
  }
  return report;
}

}  // namespace kivo
