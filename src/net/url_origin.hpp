#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The origin of an http(s) URL as "scheme://host:port" (lower case, the scheme's default port written
// out), or nothing for a URL that does not parse. A `url` that is a relative reference is resolved
// against `base` first, as a Location header is.
std::optional<std::string> url_origin(std::string_view url, std::string_view base = {});

}  // namespace kivo
