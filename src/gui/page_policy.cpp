#include "gui/page_policy.hpp"

#include <array>
#include <utility>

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

std::string path_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  auto rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return "/";
  auto path = rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? "/" : std::string(path);
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html"},          {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},          {".ttf", "font/ttf"},
  }};
  for (const auto& [extension, type] : kTypes)
    if (ends_with_ascii_ci(path, extension)) return type;
  return "application/octet-stream";
}

}  // namespace kivo
