#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// The built page's files, read once when serve-page starts and then served from memory by name. A
// request target is only ever a key of this table, never a path: no spelling of a target ("//home/...",
// "/../", "/proc/self/...") reaches a file outside the page, and nothing is read from disk per request.
// Thread contract: load() once; find() from any thread after that.
class PageFiles {
 public:
  struct File {
    std::string bytes;
    std::string_view content_type;
  };

  // Every regular file under `dir` (links are not followed). Fails when `dir` has no index.html, or holds
  // more than a built page ever does (a wrong folder), or a file cannot be read.
  static Result<PageFiles> load(const std::filesystem::path& dir);

  // The file a request path names ("/" is "/index.html"), or nothing.
  const File* find(std::string_view path) const;

 private:
  std::map<std::string, File, std::less<>> files_;  // keyed by "/" + the path under the folder
};

}  // namespace kivo
