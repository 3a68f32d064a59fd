// Checks every catalogue taken from the network or the cache must pass before it is used.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

// Highest schema number accepted; lower ones pass too, since validate_manifest refuses only larger
// values.
constexpr uint32_t kSupportedSchema = 1;

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool is_http_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The first failing check's own message, or nothing when the game passes.
std::optional<std::string> game_problem(const GameManifest& game, std::set<std::string>& seen_ids) {
  if (!is_valid_game_id(game.id)) return "id must be 1-64 chars of [a-z0-9-_]";
  if (!seen_ids.insert(game.id).second) return "duplicate id";
  if (is_blank(game.name) || is_blank(game.version)) return "name and version are required";
  if (!is_relative_inside(game.exe_path)) return "exe_path must be a relative path inside the game folder";
  if (!is_sha256_hex(game.archive_hash)) return "archive_hash must be 64 hex characters";
  if (!is_http_url(game.download_url)) return "download_url must be http(s)";
  if (game.patch_url && !game.patch_url->empty() && !is_http_url(*game.patch_url)) return "patch_url must be http(s)";
  if (game.patch_hash && !game.patch_hash->empty() && !is_sha256_hex(*game.patch_hash))
    return "patch_hash must be 64 hex characters";
  for (const auto& file : game.files)
    if (!is_relative_inside(file.path) || !is_sha256_hex(file.sha256))
      return fmt::format("invalid file entry '{}'", file.path);
  auto all_http = [](const std::vector<std::string>& urls) {
    return std::all_of(urls.begin(), urls.end(), [](const std::string& url) { return is_http_url(url); });
  };
  if (!all_http(game.download_mirrors)) return "download_mirrors must be http(s)";
  if (!all_http(game.patch_mirrors)) return "patch_mirrors must be http(s)";
  return std::nullopt;
}

}  // namespace

// Uppercase letters are refused, not folded, so "Game-1" fails while "game-1" passes; the length
// is counted in bytes.
bool is_valid_game_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

bool is_relative_inside(std::string_view path) {
  if (path.empty() || is_separator(path[0])) return false;  // rooted, UNC or device path
  const char first = path[0];
  const bool ascii_letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (path.size() >= 2 && ascii_letter && path[1] == ':') return false;  // drive prefix
  // The loop cuts at either slash and judges whole components: "a/../b" is refused for its "..",
  // "./a" for its leading ".", while "a/./b" and "..cfg/a" pass.
  bool first_component = true;
  size_t start = 0;
  // The bound includes path.size(): for "bin/" the last round starts at 4, reads an empty
  // component and sets start to 5, which ends the loop.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    auto component = path.substr(start, end - start);
    if (component == "..") return false;
    if (first_component && component == ".") return false;
    if (!component.empty()) first_component = false;
    start = end + 1;
  }
  return true;
}

// Stops at the first problem, so one bad entry refuses the whole catalogue; a catalogue without
// games passes.
Status validate_manifest(const Manifest& manifest) {
  if (manifest.schema_version > kSupportedSchema)
    return fail(LauncherError::validation(
        fmt::format("Manifest schema v{} is newer than this launcher supports (v{}). Please update the launcher.",
                    manifest.schema_version, kSupportedSchema)));
  std::set<std::string> seen_ids;
  for (const auto& game : manifest.games)
    if (auto problem = game_problem(game, seen_ids))
      return fail(LauncherError::validation(fmt::format("Manifest entry '{}': {}", game.id, *problem)));
  return {};
}

}  // namespace kivo
