#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The page is set in the desktop's interface font, which fontconfig names with the generic family
// "system-ui". The web engine resolves that name anew for every size and weight the page uses, at about
// twice the cost of a family it can look up directly, and a freshly started web process pays it before its
// first frame (30 ms of the game page's first layout). So the family is resolved once here and handed to
// the page, which names it in front of "system-ui".

// The family fontconfig gives "system-ui" on this desktop; nothing when fontconfig finds none.
std::optional<std::string> desktop_font_family();

// A style sheet that sets the page's --desktop-font property to `family`, quoted as a CSS string.
std::string desktop_font_style_sheet(std::string_view family);

}  // namespace kivo
