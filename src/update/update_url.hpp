#pragma once
// Release documents and archives travel over https only, and so does every redirect they take: a plain
// http hop would let anyone on the way swap the document for an older one, or read what is asked for.
// Development builds also reach plain http on a loopback host (the substitute service, test hosts).
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace kivo {

// Nothing when `url` (or an origin) may be fetched; else why not.
std::optional<std::string> update_url_refusal(std::string_view url);

// A request for `url` whose redirects are held to the same rule.
HttpRequest update_request(const std::string& url);

}  // namespace kivo
