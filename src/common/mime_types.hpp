#pragma once
#include <string_view>

namespace kivo {

// The MIME type a page file is served with, by its extension; "application/octet-stream" for others.
std::string_view mime_type_for(std::string_view path);

}  // namespace kivo
