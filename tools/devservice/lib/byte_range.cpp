/*
 * Turns a Range header into the bytes to send. resolve_range() splits the one range at its first
 * dash and reads both sides with read_number(). Anything it cannot read means the whole file,
 * while a well-formed range outside the file is unsatisfiable.
 */
#include "byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace kivo::devservice {
namespace {

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be digits that fit 64 bits, so "5x" and an overflowing number both count as
// malformed.
std::optional<uint64_t> read_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::variant<WholeFile, ByteRange, Unsatisfiable> resolve_range(std::optional<std::string_view> header, uint64_t size) {
  if (!header) return WholeFile{};
  auto spec = strip_blanks(*header);
  constexpr std::string_view unit = "bytes=";
  if (!spec.starts_with(unit)) return WholeFile{};
  spec = strip_blanks(spec.substr(unit.size()));
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return WholeFile{};
  auto first_text = strip_blanks(spec.substr(0, dash));
  auto last_text = strip_blanks(spec.substr(dash + 1));
  if (first_text.empty()) {  // suffix: the last n bytes
    auto n = read_number(last_text);
    if (!n) return WholeFile{};
    if (*n == 0 || size == 0) return Unsatisfiable{};
    // For 1000 bytes, "-200" gives 800-999, and "-5000" is cut to the size and gives 0-999.
    return ByteRange{size - std::min(*n, size), size - 1};
  }
  auto first = read_number(first_text);
  if (!first) return WholeFile{};
  std::optional<uint64_t> last;
  if (!last_text.empty()) {
    last = read_number(last_text);
    if (!last || *last < *first) return WholeFile{};
  }
  // This also catches an empty file, so size - 1 below cannot wrap. For 1000 bytes, "900-" and
  // "900-5000" both give 900-999.
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, std::min(last.value_or(size - 1), size - 1)};
}

}  // namespace kivo::devservice
