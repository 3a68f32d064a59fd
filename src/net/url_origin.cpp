/*
 * Reduces a URL to a normalized origin, so that two origins can be compared as plain strings.
 * url_origin lets libcurl parse the URL, reads scheme, host and port through part, and gives
 * nothing as soon as one step fails.
 */
#include "net/url_origin.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "common/text.hpp"

namespace kivo {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// libcurl allocates the text it hands out; the owner releases it with curl_free once the copy is
// made.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url, std::string_view base) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (!base.empty() && curl_url_set(parsed.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // With a base already set, libcurl resolves a relative reference against it.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  auto host = part(parsed.get(), CURLUPART_HOST);
  // The flag fills in a port the URL leaves out, so an https URL without one and the same URL with
  // :443 give equal origins.
  auto port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return fmt::format("{}://{}:{}", to_lower_ascii(*scheme), to_lower_ascii(*host), *port);
}

}  // namespace kivo
