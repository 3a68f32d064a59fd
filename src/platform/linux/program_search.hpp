#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace kivo {

// The first file named `name` on the search path ($PATH, else /usr/local/bin:/usr/bin:/bin) that the user
// may execute, as an absolute path; nothing when there is none. Only absolute entries are searched: a
// relative one (".", or the empty entry that means the same) names a different folder for every working
// folder, and the game runs in its own.
std::optional<std::string> find_on_search_path(std::string_view name, const EnvLookup& env);

// Whether `path` is a regular file the user may execute.
bool is_program(const std::string& path);

}  // namespace kivo
