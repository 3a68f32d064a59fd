#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kivo {

// Text that came from the catalogue, the service, an archive or a game, made safe to print on a
// terminal: valid UTF-8, with every control character (C0, DEL and C1) shown as U+FFFD, so that it
// cannot move the cursor, rewrite the screen or retitle the window. Tabs stay; line feeds stay only in
// a multi-line text such as a log tail.
std::string terminal_text(std::string_view text, bool keep_line_feeds = false);

// A reply as one line of JSON for a terminal: the same JSON, with the controls that JSON leaves raw
// (DEL and C1) written as \u escapes too.
std::string terminal_json(const Json& value);

}  // namespace kivo
