#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kivo {

// Text that came from the catalogue, the service, an archive or a game, made safe to print on a
// terminal: valid UTF-8, with every control character (C0, DEL and C1) and every bidirectional control
// (U+202A to U+202E, U+2066 to U+2069) shown as U+FFFD, so that it cannot move the cursor, rewrite the
// screen, retitle the window or reorder what the line shows. Tabs stay; line feeds stay only in a
// multi-line text such as a log tail.
std::string terminal_text(std::string_view text, bool keep_line_feeds = false);

// A reply as one line of JSON for a terminal: the same JSON, with the controls that JSON leaves raw
// (DEL, C1 and the bidirectional ones) written as \u escapes too.
std::string terminal_json(const Json& value);

}  // namespace kivo
