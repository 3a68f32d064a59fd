#include "cli/terminal_text.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace kivo {
namespace {

// The length of the C1 control (U+0080 to U+009F) or bidirectional control (U+202A to U+202E, U+2066 to
// U+2069: they reorder what follows them on the line) that starts at `i` of valid UTF-8; 0 for anything
// else.
size_t control_length(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
  if (at(0) == 0xE2 && at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) return 3;
  if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
  return 0;
}

// The code point of one two- or three-byte UTF-8 sequence.
unsigned code_point(std::string_view sequence) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(sequence[k]) & 0x3Fu; };
  if (sequence.size() == 2) return ((static_cast<unsigned char>(sequence[0]) & 0x1Fu) << 6) | byte(1);
  return ((static_cast<unsigned char>(sequence[0]) & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
}

}  // namespace

std::string terminal_text(std::string_view text, bool keep_line_feeds) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (const size_t length = control_length(valid, i)) {
      out.append(kReplacement);
      i += length - 1;
    } else if ((c < 0x20 && c != '\t' && !(c == '\n' && keep_line_feeds)) || c == 0x7F) {
      out.append(kReplacement);
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

std::string terminal_json(const Json& value) {
  const std::string text = json_text(value);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0x7F) {
      out.append("\\u007f");
    } else if (const size_t length = control_length(text, i)) {  // only ever inside a string
      out.append(fmt::format("\\u{:04x}", code_point(std::string_view(text).substr(i, length))));
      i += length - 1;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace kivo
