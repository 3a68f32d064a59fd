/*
 * Cuts URIs into origin, match pattern and path by plain text search, without decoding or
 * validating them.
 */
#include "gui/page_policy.hpp"

#include "common/text.hpp"

namespace kivo {

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  auto origin = uri.substr(0, authority_end);
  if (origin.size() == scheme_end + 3) return {};
  return to_lower_ascii(origin);
}

std::string user_content_pattern(const std::string& page_origin) {
  auto authority = page_origin.find("://");
  // Searching past "://" skips the scheme's own colon; without a port, npos keeps the whole
  // origin.
  auto port = authority == std::string::npos ? authority : page_origin.find(':', authority + 3);
  return page_origin.substr(0, port) + "/*";
}

std::string path_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  auto rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return "/";
  auto path = rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? "/" : std::string(path);
}

}  // namespace kivo
