#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivo::devservice {

// RFC 4648 section 5 without padding, as JSON Web Tokens use it.
std::string base64url_encode(std::string_view bytes);
// Refuses padding and any character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace kivo::devservice
