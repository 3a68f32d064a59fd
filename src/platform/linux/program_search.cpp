/*
 * Walks the search path from left to right and returns the first entry holding a runnable file.
 */
#include "platform/linux/program_search.hpp"

#include <unistd.h>

#include <filesystem>

namespace kivo {
namespace fs = std::filesystem;

bool is_program(const std::string& path) {
  std::error_code ec;
  // Folders can pass X_OK too, hence the check for a regular file.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_on_search_path(std::string_view name, const EnvLookup& env) {
  const auto path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  // With "/bin", end is 4 and start becomes 5, past the size, which ends the loop.
  for (size_t start = 0; start <= path.size();) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const fs::path entry = path.substr(start, end - start);
    if (entry.is_absolute()) {
      auto candidate = (entry / name).string();
      if (is_program(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace kivo
