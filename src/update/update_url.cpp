/*
 * Holds the rule on where updates may come from, and builds requests that carry it along:
 * update_request hands update_url_refusal to the HTTP client as the judge of redirects.
 */
#include "update/update_url.hpp"

#include <fmt/format.h>

#include "net/url_origin.hpp"

namespace kivo {
namespace {

#ifndef KIVO_RELEASE_BUILD
bool is_loopback_http(std::string_view url) {
  auto origin = url_origin(url);
  if (!origin || !origin->starts_with("http://")) return false;
  auto host = std::string_view(*origin).substr(7);
  // Cuts at the last colon because an IPv6 host holds colons itself: "[::1]:8080" leaves "[::1]".
  host = host.substr(0, host.rfind(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
#endif

}  // namespace

std::optional<std::string> update_url_refusal(std::string_view url) {
  if (url.starts_with("https://") && url.size() > 8) return std::nullopt;
#ifndef KIVO_RELEASE_BUILD
  if (is_loopback_http(url)) return std::nullopt;
#endif
  return fmt::format("updates are fetched over https only, not from {}", url);
}

HttpRequest update_request(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.redirect_refusal = [](std::string_view to) -> std::optional<std::string> {
    auto refused = update_url_refusal(to);
    if (!refused) return std::nullopt;
    return fmt::format("refused a redirect: {}", *refused);
  };
  return request;
}

}  // namespace kivo
