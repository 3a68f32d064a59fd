#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

enum class ServerStatus { Online, Maintenance, Offline };

struct ManifestFile {
  std::string path;                 // relative to the install folder
  std::string sha256;               // 64 hex digits
  std::optional<uint64_t> size;
  std::optional<std::string> url;   // nothing: derived from the service origin
};

struct NewsEntry {
  std::string id, tag, title, date, summary;
};

struct GameManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string exe_path;
  std::string download_url;
  std::string archive_hash;
  std::optional<uint64_t> archive_size;
  std::optional<std::string> patch_url;
  std::optional<std::string> patch_hash;
  std::optional<uint64_t> patch_size;
  std::vector<ManifestFile> files;
  std::optional<std::string> tagline;
  std::optional<std::string> genre;
  ServerStatus server_status = ServerStatus::Online;
  std::optional<std::string> maintenance_message;
  std::optional<std::string> hero_image_url;
  std::optional<std::string> hero_video_url;
  std::optional<std::string> logo_url;
  std::optional<std::string> accent_color;
  std::optional<std::string> discord_app_id;
  std::optional<std::string> discord_large_image;
  std::vector<NewsEntry> news;
  // Keys of our own: other hosts serving the same bytes as download_url and as patch_url. Absent (and
  // then not written) when there are none.
  std::vector<std::string> download_mirrors;
  std::vector<std::string> patch_mirrors;

  // patch_url and patch_hash both present and not empty.
  bool has_usable_patch() const;
};

struct Manifest {
  uint32_t schema_version = 1;
  std::vector<GameManifest> games;
};

// Strict reading: unknown keys ignored; a missing required key, a wrong type, a negative, fractional or
// too wide number, or an unknown server_status makes the document unreadable (Json error).
Result<Manifest> parse_manifest(std::string_view text);
Result<Manifest> manifest_from_json(const Json& value);
// Every field in declaration order, absent optionals as null.
Json manifest_to_json(const Manifest& manifest);
Json game_to_json(const GameManifest& game);
// Validation messages in their fixed order; stops at the first failure (Validation error).
Status validate_manifest(const Manifest& manifest);
const GameManifest* find_game(const Manifest& manifest, std::string_view id);
// True when `installed` is older than `catalogue`.
bool is_newer_version(std::string_view catalogue, std::string_view installed);
// A catalogue game id: 1 to 64 of a-z, 0-9, '-' and '_' (it names a folder, so it never holds a separator).
bool is_valid_game_id(std::string_view id);
// The relative-path rule of catalogue paths (both separators, no drive, no root, no "..").
bool is_relative_inside(std::string_view path);

}  // namespace kivo
