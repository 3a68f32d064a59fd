#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The proxy the desktop's settings name for one address ("http://host:port", "socks5://host:port"), or
// nothing to connect directly. Thread contract: any thread; the answer may change between calls, as the
// player changes the settings.
using DesktopProxyLookup = std::function<std::optional<std::string>(std::string_view url)>;

}  // namespace kivo
