#pragma once
#include <string>
#include <string_view>

#include "common/mime_types.hpp"

namespace kivo {

// The page's own origin: the custom scheme, which WebKit treats as secure.
inline constexpr std::string_view kPageScheme = "kivo";
inline constexpr std::string_view kPageOrigin = "kivo://app";
inline constexpr std::string_view kPageEntry = "kivo://app/index.html";

// The content security policy every page response carries. The command channel is WebKit's script
// message handler, which needs no connect-src entry; the development server's websocket does.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: blob: https:; media-src 'self' blob: https:; "
    "connect-src 'self' https: ws://127.0.0.1:1420";

// "scheme://host[:port]" of a URI, lower-cased; empty when the URI has no authority.
std::string origin_of(std::string_view uri);

// The allow-list pattern of user scripts and style sheets for the page's origin. WebKit's patterns match
// the host without its port, so a development server's "http://127.0.0.1:1420" is written
// "http://127.0.0.1/*"; pages of other ports never load in the view (the navigation policy keeps them out).
std::string user_content_pattern(const std::string& page_origin);

// The path part of a page URI ("/index.html" for "kivo://app/index.html?x#y"); "/" when empty.
std::string path_of(std::string_view uri);

}  // namespace kivo
