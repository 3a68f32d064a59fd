/*
 * Asks GIO which proxies apply to a URL, copies the answers and picks the one to use.
 */
#include "platform/linux/gio_proxy_lookup.hpp"

#include <gio/gio.h>

#include <array>
#include <string_view>

namespace kivo {

std::optional<std::string> usable_proxy(const std::vector<std::string>& answers) {
  static constexpr std::array<std::string_view, 6> kSchemes = {"http://",   "https://", "socks4://",
                                                               "socks4a://", "socks5://", "socks5h://"};
  for (const auto& answer : answers) {
    // Order decides: the answers ftp, socks5, direct give the socks5 one, while direct in first
    // place gives nothing even when a proxy follows.
    if (answer == "direct://") return std::nullopt;
    for (auto scheme : kSchemes)
      if (answer.starts_with(scheme)) return answer;
  }
  return std::nullopt;
}

DesktopProxyLookup make_gio_proxy_lookup() {
  return [](std::string_view url) -> std::optional<std::string> {
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO's own, kept for the process's life
    const std::string uri(url);
    gchar** list = g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, nullptr);
    // A failed lookup gives null; otherwise the list ends with a null entry and has to be freed.
    if (!list) return std::nullopt;
    std::vector<std::string> answers;
    for (gchar** p = list; *p; ++p) answers.emplace_back(*p);
    g_strfreev(list);
    return usable_proxy(answers);
  };
}

}  // namespace kivo
