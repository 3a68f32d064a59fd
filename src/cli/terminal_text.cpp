#include "cli/terminal_text.hpp"

#include "common/text.hpp"

namespace kivo {

std::string terminal_text(std::string_view text, bool keep_line_feeds) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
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

}  // namespace kivo
