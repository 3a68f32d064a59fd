#pragma once
#include "platform/desktop_proxy.hpp"
#include "platform/folders.hpp"

namespace kivo {

// Which proxy settings the HTTP clients follow. The environment's proxy variables, when any is set
// (http_proxy, https_proxy, all_proxy, as libcurl reads them, SOCKS included), decide alone, with
// no_proxy, exactly as libcurl applies them; otherwise the desktop's settings are asked per address
// (the returned lookup), and no_proxy still exempts its hosts.
DesktopProxyLookup proxy_lookup_for_requests(const EnvLookup& env, DesktopProxyLookup desktop);

}  // namespace kivo
