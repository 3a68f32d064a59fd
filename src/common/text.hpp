#pragma once
#include <string>
#include <string_view>

namespace kivo {

// Trims Unicode white space (ASCII blanks and the UTF-8 encoded White_Space code points) at both ends.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_lower_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// Text of a path for messages and JSON: every ill-formed UTF-8 sequence (each maximal subpart, as Unicode
// defines it) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

}  // namespace kivo
