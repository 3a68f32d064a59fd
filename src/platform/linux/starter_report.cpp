#include "platform/linux/starter_report.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

#include <fmt/format.h>

namespace kivo {
namespace {

// The starter writes each line through a buffer of this size, and five lines at most.
constexpr size_t kLineLimit = 1024;
constexpr size_t kLineCountLimit = 64;
// The starter keeps the last 64 KiB of the game's output for a crash report.
constexpr size_t kCrashReportLimit = 256 * 1024;

// The report's length and a way to read `length` bytes at `offset` (fewer at its end).
struct ReportBytes {
  uint64_t size = 0;
  std::function<std::string(uint64_t offset, size_t length)> read;
};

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

// The lines that end what a starter has to say; false for any other line.
bool read_last_word(std::string_view line, StarterReport& report) {
  auto [word, rest] = split_word(line);
  if (word == "exited") {
    report.exit_code = number<uint32_t>(rest);
    return report.exit_code.has_value();
  }
  if (line != "gone") return false;
  report.gone = true;
  return true;
}

// Where the report's last line begins when it is an "exited" or "gone" line, read into `report`; else
// the report's end.
uint64_t last_word_start(const ReportBytes& bytes, StarterReport& report) {
  const size_t length = static_cast<size_t>(std::min<uint64_t>(bytes.size, kLineLimit));
  const std::string tail = bytes.read(bytes.size - length, length);
  if (tail.empty() || tail.size() != length || tail.back() != '\n') return bytes.size;
  const std::string_view lines(tail.data(), tail.size() - 1);
  const auto previous_end = lines.rfind('\n');
  size_t start = 0;
  if (previous_end != std::string_view::npos)
    start = previous_end + 1;
  else if (bytes.size != length)
    return bytes.size;  // longer than any line the starter writes
  if (!read_last_word(lines.substr(start), report)) return bytes.size;
  return bytes.size - (length - start);
}

void note_unread(std::string& crash_report, uint64_t bytes) {
  if (!crash_report.empty()) crash_report += "\n";
  crash_report += fmt::format("[{} more bytes of the report were not read]", bytes);
}

StarterReport read_report(const ReportBytes& bytes) {
  StarterReport last;
  const uint64_t end = last_word_start(bytes, last);
  StarterReport report;
  uint64_t offset = 0;
  for (size_t lines = 0; offset < end; ++lines) {
    const std::string window = bytes.read(offset, static_cast<size_t>(std::min<uint64_t>(end - offset, kLineLimit)));
    const auto line_end = window.find('\n');
    // Not a line of the starter's: too many, or longer than any it writes (a shorter one without its end
    // is still being written).
    if (lines == kLineCountLimit || (line_end == std::string::npos && window.size() == kLineLimit)) {
      note_unread(report.crash_report, end - offset);
      break;
    }
    if (line_end == std::string::npos) break;
    const std::string_view line = std::string_view(window).substr(0, line_end);
    auto [word, rest] = split_word(line);
    offset += line_end + 1;
    if (word == "started") {
      auto [pid, created] = split_word(rest);
      auto p = number<uint32_t>(pid);
      auto c = number<uint64_t>(created);
      if (p && c) report.started = WindowsProcess{*p, *c};
    } else if (word == "failed") {
      report.failure = std::string(split_word(rest).second);
    } else if (word == "crash-report") {
      // Its bytes and the line end after them lie before the end (so never take in the last word), or
      // they are not there yet.
      auto length = number<uint64_t>(rest);
      if (!length || *length >= end - offset || bytes.read(offset + *length, 1) != "\n") break;
      const size_t kept = static_cast<size_t>(std::min<uint64_t>(*length, kCrashReportLimit));
      report.crash_report = bytes.read(offset, kept);
      if (kept < *length) note_unread(report.crash_report, *length - kept);
      offset += *length + 1;
    } else if (word == "unix-status") {
      report.unix_status = number<int>(rest);
    } else {
      read_last_word(line, report);
    }
  }
  if (last.exit_code) report.exit_code = last.exit_code;
  report.gone = report.gone || last.gone;
  return report;
}

}  // namespace

StarterReport read_starter_report(std::string_view text) {
  return read_report({text.size(), [text](uint64_t offset, size_t length) {
                        return std::string(text.substr(std::min<uint64_t>(offset, text.size()), length));
                      }});
}

StarterReport read_starter_report_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return read_report({static_cast<uint64_t>(info.st_size), [fd](uint64_t offset, size_t length) {
                        std::string out(length, '\0');
                        size_t have = 0;
                        while (have < length) {
                          ssize_t got = ::pread(fd, out.data() + have, length - have, static_cast<off_t>(offset + have));
                          if (got < 0 && errno == EINTR) continue;
                          if (got <= 0) break;
                          have += static_cast<size_t>(got);
                        }
                        out.resize(have);
                        return out;
                      }});
}

}  // namespace kivo
