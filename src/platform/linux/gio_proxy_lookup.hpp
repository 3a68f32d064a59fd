#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_proxy.hpp"

namespace kivo {

// The desktop's proxy settings through GIO's proxy resolver: GNOME's settings (org.gnome.system.proxy)
// on a GNOME desktop, else libproxy, whichever glib-networking offers. The resolver is made on the first
// lookup, so a launcher that never connects never loads it. A lookup that fails reads as "directly".
DesktopProxyLookup make_gio_proxy_lookup();

// The first of GIO's answers that the HTTP client can use: "direct://" as nothing, a proxy of a scheme it
// speaks (http, https, socks4, socks4a, socks5, socks5h) as itself; answers of other schemes are skipped.
std::optional<std::string> usable_proxy(const std::vector<std::string>& answers);

}  // namespace kivo
