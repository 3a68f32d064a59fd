/*
 * Replaces or escapes control characters in text bound for a terminal, working byte by byte on
 * UTF-8. Plain text loses them to a replacement character, while JSON keeps them as escapes.
 */
#include "cli/terminal_text.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace kivo {

std::string terminal_text(std::string_view text, bool keep_line_feeds) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // C1 controls are two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F, so the pair 0xC2 0x85
    // becomes one replacement character.
    const bool c1 = c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
    if (c1) {
      out.append(kReplacement);
      ++i;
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
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0x7F) {
      out.append("\\u007f");
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // only ever inside a string
      out.append(fmt::format("\\u{:04x}", next));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace kivo
