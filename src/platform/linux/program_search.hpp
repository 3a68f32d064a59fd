#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace kivo {

// The first file named `name` on the search path ($PATH, else /usr/local/bin:/usr/bin:/bin) that the user
// may execute, as a path; nothing when there is none.
std::optional<std::string> find_on_search_path(std::string_view name, const EnvLookup& env);

// Whether `path` is a regular file the user may execute.
bool is_program(const std::string& path);

}  // namespace kivo
