/*
 * Picks a MIME type by comparing the end of the path with a fixed table, ignoring ASCII case, so
 * "icon.PNG" gives image/png.
 */
#include "common/mime_types.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"

namespace kivo {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html"},          {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},          {".ttf", "font/ttf"},
  }};
  // Order does not matter: each entry starts with its only dot, so "a.mjs" cannot match ".js".
  for (const auto& [extension, type] : kTypes)
    if (ends_with_ascii_ci(path, extension)) return type;
  // Also the answer for a path without an extension.
  return "application/octet-stream";
}

}  // namespace kivo
