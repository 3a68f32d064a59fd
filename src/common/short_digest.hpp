#pragma once
#include <string>
#include <string_view>

namespace kivo {

// The first 12 hex digits of the SHA-256 of `bytes`: a short name for them that every build and process
// gives the same bytes (file names that tell contents or paths apart).
std::string short_digest(std::string_view bytes);

}  // namespace kivo
