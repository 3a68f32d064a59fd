/*
 * Turns progress events, each a name with a JSON payload, into one line of terminal text that is
 * redrawn in place. ProgressBar::show first updates the remembered phase, then has progress_line
 * build the text, and draws only if there is some. Payload fields that are absent or of the wrong
 * type become zero, empty or left-out text instead of an error. Once something is drawn the cursor
 * stays on that line until finish ends it.
 */
#include "cli/progress_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/terminal_text.hpp"

namespace kivo {
namespace {

constexpr size_t kBarCells = 24;

// A negative or fractional value counts as absent and gives 0.
uint64_t number(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// The clamp to 0..100 also protects bar, whose unsigned subtraction would wrap if more than
// kBarCells cells were filled.
double percentage(const Json& payload) {
  const auto it = payload.find("percentage");
  return it != payload.end() && it->is_number() ? std::clamp(it->get<double>(), 0.0, 100.0) : 0.0;
}

// Rounds down: 50 fills 12 of the 24 cells, and 99.9 fills 23.
std::string bar(double percent) {
  auto filled = static_cast<size_t>(percent / 100.0 * kBarCells);
  return "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]";
}

// 125 gives "2:05" and 3725 gives "1:02:05".
std::string clock_text(uint64_t seconds) {
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string download_line(const Json& p) {
  const auto total = p.find("total_bytes");
  const bool known = total != p.end() && total->is_number_unsigned();
  const auto mbps = p.find("speed_mbps");
  // Megabits to bytes per second: 80 becomes 10,000,000, shown as "9.5 MiB/s".
  const double bytes_per_second = mbps != p.end() && mbps->is_number() ? mbps->get<double>() * 1e6 / 8.0 : 0.0;
  std::string line = "Downloading ";
  // Without a total, only the byte count is shown, with no percentage or bar.
  if (known) line += fmt::format("{:5.1f}% {} {} / {}", percentage(p), bar(percentage(p)), human_bytes(number(p, "bytes_downloaded")), human_bytes(total->get<uint64_t>()));
  else line += human_bytes(number(p, "bytes_downloaded"));
  line += fmt::format("  {}/s", human_bytes(static_cast<uint64_t>(bytes_per_second)));
  if (auto eta = p.find("eta_secs"); eta != p.end() && eta->is_number_unsigned()) line += "  ETA " + clock_text(eta->get<uint64_t>());
  return line;
}

std::string current_file(const Json& p) {
  const auto it = p.find("current_file");
  return it != p.end() && it->is_string() ? terminal_text(it->get<std::string>()) : std::string();
}

}  // namespace

std::string human_bytes(uint64_t bytes) {
  static constexpr std::array<const char*, 5> units{"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so huge values stay in PiB.
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::optional<std::string> progress_line(std::string_view event, const Json& payload, size_t width, bool moving) {
  if (!payload.is_object()) return std::nullopt;
  std::string line;
  if (event == "download-progress") {
    line = download_line(payload);
  } else if (event == "verify-progress") {
    line = fmt::format("Verifying   {:5.1f}% {} {} / {}  files {}/{}  {}", percentage(payload), bar(percentage(payload)),
                       human_bytes(number(payload, "bytes_hashed")), human_bytes(number(payload, "total_bytes")),
                       number(payload, "files_done"), number(payload, "files_total"), current_file(payload));
  } else if (event == "unpack-progress") {
    // Padding to 11 columns, the length of "Downloading", lines the percentages up across all
    // three kinds of line.
    line = fmt::format("{:<11} {:5.1f}% {} {} / {}  files {}/{}  {}", moving ? "Copying" : "Unpacking",
                       percentage(payload), bar(percentage(payload)),
                       human_bytes(number(payload, "bytes_done")), human_bytes(number(payload, "bytes_total")),
                       number(payload, "files_done"), number(payload, "files_total"), current_file(payload));
  } else {
    return std::nullopt;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // A line that wrapped could not be redrawn, because "\r" returns only to the start of the last
  // row.
  if (line.size() > width) line.resize(width);
  return line;
}

void ProgressBar::show(std::string_view event, const Json& payload) {
  // A pause keeps the current wording: "paused" after "moving" still reads "Copying", while any
  // other phase clears it.
  if (event == "patch-state" && payload.is_object() && payload.contains("phase"))
    moving_ = payload["phase"] == "moving" || (moving_ && payload["phase"] == "paused");
  auto line = progress_line(event, payload, width_, moving_);
  if (!line) return;
  // "\x1b[K" erases what a longer previous line left behind; without a newline, the flush is what
  // makes the text appear.
  std::fprintf(out_, "\r%s\x1b[K", line->c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  // Clearing drawn_ below makes a second call print nothing.
  if (!drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace kivo
