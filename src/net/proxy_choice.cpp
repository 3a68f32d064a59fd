#include "net/proxy_choice.hpp"

#include <array>
#include <string_view>

namespace kivo {

DesktopProxyLookup proxy_lookup_for_requests(const EnvLookup& env, DesktopProxyLookup desktop) {
  // libcurl reads http_proxy only in small letters (a CGI program's HTTP_PROXY comes from a request header).
  static constexpr std::array<std::string_view, 5> kCurlProxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                                          "all_proxy", "ALL_PROXY"};
  for (auto name : kCurlProxyVariables)
    if (auto value = env(name); value && !value->empty()) return {};
  return desktop;
}

}  // namespace kivo
