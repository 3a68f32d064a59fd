#pragma once
// The secrets that tie a page channel to the page it serves: serve-page's bearer token and the window's
// seal on every message of its own top frame.
#include <string>
#include <string_view>

namespace kivo {

// 32 random bytes as 64 lower-case hex digits; empty when the system has no random source.
std::string new_bridge_token();
// Compares in constant time, so a token cannot be guessed one character at a time.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace kivo
