/*
 * Asks fontconfig which family stands behind "system-ui" and turns a family name into a one-rule
 * style sheet. The window set-up in client_app.cpp chains the two, and when no family is found the
 * page gets no sheet.
 */
#include "gui/desktop_font.hpp"

#include <fontconfig/fontconfig.h>
#include <fmt/format.h>

#include <memory>

namespace kivo {
namespace {

struct PatternDestroyer {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDestroyer>;

// `text` as the body of a double-quoted CSS string: quotes, backslashes and control characters escaped.
std::string css_string_body(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The space after the hex digits ends the CSS escape, so a following "a" is not read as part
    // of it: a quote becomes \22 and a space. Bytes from 0x80 up pass unchanged, which keeps UTF-8
    // names whole.
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7f)
      out += fmt::format("\\{:x} ", byte);
    else
      out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> desktop_font_family() {
  Pattern wanted(FcNameParse(reinterpret_cast<const FcChar8*>("system-ui")));
  if (!wanted) return std::nullopt;
  FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, wanted.get(), &result));
  FcChar8* family = nullptr;
  if (!found || FcPatternGetString(found.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family || !*family)
    return std::nullopt;
  // Copied because `family` points into `found`, which is destroyed on return.
  return std::string(reinterpret_cast<const char*>(family));
}

std::string desktop_font_style_sheet(std::string_view family) {
  return fmt::format(":root {{ --desktop-font: \"{}\"; }}", css_string_body(family));
}

}  // namespace kivo
