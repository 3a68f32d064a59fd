/*
 * Checks how requests come by a proxy: first whether the desktop is consulted at all, then which
 * of its answers is used. The environment is read through a callback, so the cases supply a map
 * and the real variables play no part.
 */
#include <gtest/gtest.h>

#include <map>

#include "net/proxy_choice.hpp"
#include "platform/linux/gio_proxy_lookup.hpp"

namespace kivo {
namespace {

TEST(ProxyChoice, TheEnvironmentsProxyVariablesSetAsideTheDesktop) {
  const DesktopProxyLookup desktop = [](std::string_view) { return std::optional<std::string>("http://desk:3128"); };
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    bool desktop_asked;
  } cases[] = {
      {{}, true},
      {{{"no_proxy", "example.org"}}, true},
      {{{"https_proxy", ""}}, true},
      {{{"HTTP_PROXY", "http://cgi:1"}}, true},  // libcurl never reads it
      {{{"http_proxy", "http://p:1"}}, false},
      {{{"HTTPS_PROXY", "http://p:1"}}, false},
      {{{"all_proxy", "socks5h://p:1"}}, false},
      {{{"ALL_PROXY", "socks5://p:1"}}, false},
  };
  // An empty variable counts as unset, and no_proxy alone names no proxy, so both leave the
  // desktop lookup in place.
  for (const auto& c : cases) {
    auto lookup = proxy_lookup_for_requests(
        [&](std::string_view name) -> std::optional<std::string> {
          // The transparent comparator std::less<> lets the map be searched by string_view without
          // building a string.
          auto it = c.env.find(name);
          return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        desktop);
    EXPECT_EQ(static_cast<bool>(lookup), c.desktop_asked) << (c.env.empty() ? "" : c.env.begin()->first);
  }
}

TEST(ProxyChoice, TheFirstOfGiosAnswersThatLibcurlSpeaks) {
  using List = std::vector<std::string>;
  EXPECT_EQ(usable_proxy(List{}), std::nullopt);
  EXPECT_EQ(usable_proxy(List{"direct://"}), std::nullopt);
  EXPECT_EQ(usable_proxy(List{"socks5://h:1080", "socks4a://h:1080", "socks4://h:1080"}), "socks5://h:1080");
  EXPECT_EQ(usable_proxy(List{"ftp://h:21", "http://h:3128"}), "http://h:3128");
  EXPECT_EQ(usable_proxy(List{"direct://", "http://h:3128"}), std::nullopt);
  EXPECT_EQ(usable_proxy(List{"https://h:443"}), "https://h:443");
}

}  // namespace
}  // namespace kivo
