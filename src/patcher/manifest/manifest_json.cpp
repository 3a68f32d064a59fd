// Reading and writing the catalogue document.
#include <fmt/format.h>

#include "patcher/manifest/json_fields.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

// Appends the record's position to a read error so a broken catalogue can be diagnosed.
LauncherError located(const LauncherError& error, std::string_view where) {
  return LauncherError::json(fmt::format("{} (in {})", error.detail(), where));
}

// Record readers call this first, so their field lookups can rely on having an object.
Status require_object(const Json& value, std::string_view what) {
  if (value.is_object()) return {};
  return fail(LauncherError::json(fmt::format("invalid type: {}, expected {}", json_type_name(value), what)));
}

// A list field: absent reads as empty (null is not a list); every element goes through `read_one`.
template <class T, class ReadOne>
Status read_list(const Json& object, const char* key, std::vector<T>& out, ReadOne read_one) {
  out.clear();
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_array())
    return fail(LauncherError::json(fmt::format("invalid type for `{}`: {}, expected a list", key, json_type_name(*it))));
  for (size_t i = 0; i < it->size(); ++i) {
    // A fresh item for each element, so optional fields left out of one entry can't inherit values
    // from the entry before.
    T item;
    // Positions nest from the inside out: a file entry without a path ends in "(in files[2]) (in
    // games[0])". Elements read before the failure stay in `out`, so callers discard the record on
    // error.
    if (auto s = read_one((*it)[i], item); !s) return fail(located(s.error(), fmt::format("{}[{}]", key, i)));
    out.push_back(std::move(item));
  }
  return {};
}

// Checks presence and JSON type only; the shape of the digest and the path rule are not looked at
// here.
Status read_file_entry(const Json& value, ManifestFile& file) {
  if (auto s = require_object(value, "a file entry"); !s) return s;
  if (auto s = read_required_string(value, "path", file.path); !s) return s;
  if (auto s = read_required_string(value, "sha256", file.sha256); !s) return s;
  if (auto s = read_optional_u64(value, "size", file.size); !s) return s;
  return read_optional_string(value, "url", file.url);
}

Status read_news_entry(const Json& value, NewsEntry& news) {
  if (auto s = require_object(value, "a news entry"); !s) return s;
  // Pairs each key with the member it fills. The loop copies the pairs, but the pointers still
  // write into `news`, and the first bad field in this order is the one reported.
  const std::pair<const char*, std::string*> fields[] = {
      {"id", &news.id}, {"tag", &news.tag}, {"title", &news.title}, {"date", &news.date}, {"summary", &news.summary}};
  for (auto [key, field] : fields)
    if (auto s = read_required_string(value, key, *field); !s) return s;
  return {};
}

// Used for both writing and reading, so a status written by game_to_json is recognised again by
// read_server_status.
std::string_view status_text(ServerStatus status) {
  switch (status) {
    case ServerStatus::Online: return "online";
    case ServerStatus::Maintenance: return "maintenance";
    case ServerStatus::Offline: return "offline";
  }
  return "online";
}

Status read_text_entry(const Json& value, std::string& text) {
  if (value.is_string()) {
    text = value.get<std::string>();
    return {};
  }
  return fail(LauncherError::json(fmt::format("invalid type: {}, expected a string", json_type_name(value))));
}

// An absent key means Online, but null is an error here, unlike for the optional strings. The
// match is exact, so "Online" with a capital is refused.
Status read_server_status(const Json& object, ServerStatus& out) {
  out = ServerStatus::Online;
  auto it = object.find("server_status");
  if (it == object.end()) return {};
  for (auto status : {ServerStatus::Online, ServerStatus::Maintenance, ServerStatus::Offline})
    if (it->is_string() && it->get<std::string>() == status_text(status)) {
      out = status;
      return {};
    }
  return fail(LauncherError::json(
      fmt::format("invalid `server_status` {}, expected one of online, maintenance, offline", json_text(*it))));
}

Status read_game(const Json& value, GameManifest& game) {
  if (auto s = require_object(value, "a game record"); !s) return s;
  const std::pair<const char*, std::string*> required[] = {
      {"id", &game.id},           {"name", &game.name},
      {"version", &game.version}, {"exe_path", &game.exe_path},
      {"download_url", &game.download_url}, {"archive_hash", &game.archive_hash}};
  for (auto [key, field] : required)
    if (auto s = read_required_string(value, key, *field); !s) return s;
  if (auto s = read_optional_u64(value, "archive_size", game.archive_size); !s) return s;
  if (auto s = read_optional_string(value, "patch_url", game.patch_url); !s) return s;
  if (auto s = read_optional_string(value, "patch_hash", game.patch_hash); !s) return s;
  if (auto s = read_optional_u64(value, "patch_size", game.patch_size); !s) return s;
  if (auto s = read_list(value, "files", game.files, read_file_entry); !s) return s;
  if (auto s = read_server_status(value, game.server_status); !s) return s;
  const std::pair<const char*, std::optional<std::string>*> optional[] = {
      {"tagline", &game.tagline},
      {"genre", &game.genre},
      {"maintenance_message", &game.maintenance_message},
      {"hero_image_url", &game.hero_image_url},
      {"hero_video_url", &game.hero_video_url},
      {"logo_url", &game.logo_url},
      {"accent_color", &game.accent_color},
      {"discord_app_id", &game.discord_app_id},
      {"discord_large_image", &game.discord_large_image}};
  for (auto [key, field] : optional)
    if (auto s = read_optional_string(value, key, *field); !s) return s;
  if (auto s = read_list(value, "download_mirrors", game.download_mirrors, read_text_entry); !s) return s;
  if (auto s = read_list(value, "patch_mirrors", game.patch_mirrors, read_text_entry); !s) return s;
  return read_list(value, "news", game.news, read_news_entry);
}

}  // namespace

// A URL without a hash, or the reverse, does not count as a patch.
bool GameManifest::has_usable_patch() const {
  return patch_url && !patch_url->empty() && patch_hash && !patch_hash->empty();
}

Result<Manifest> manifest_from_json(const Json& value) {
  if (auto s = require_object(value, "a catalogue object"); !s) return fail(s.error());
  Manifest manifest;
  auto version = value.find("schema_version");
  // Without the key the default of 1 stays. A null is not an unsigned number and so fails.
  if (version != value.end()) {
    // The limit makes the narrowing cast below lossless: 4294967296 is refused instead of wrapping
    // to 0.
    auto n = as_unsigned(*version, UINT32_MAX);
    if (!n)
      return fail(LauncherError::json(fmt::format("invalid `schema_version`: {}, expected an unsigned 32-bit integer",
                                                  json_text(*version))));
    manifest.schema_version = static_cast<uint32_t>(*n);
  }
  // read_list takes an absent key as an empty list, so the required key needs its own check. An
  // empty list passes here; the catalogue loaders reject it later.
  if (!value.contains("games")) return fail(LauncherError::json("missing field `games`"));
  if (auto s = read_list(value, "games", manifest.games, read_game); !s) return fail(s.error());
  return manifest;
}

// Checks syntax and field types only. Callers that need a usable catalogue run validate_manifest
// on the result, as the service and cache loaders do.
Result<Manifest> parse_manifest(std::string_view text) {
  auto value = parse_json(text);
  if (value.is_discarded()) return fail(LauncherError::json("catalogue is not valid JSON"));
  return manifest_from_json(value);
}

Json game_to_json(const GameManifest& game) {
  Json files = Json::array();
  for (const auto& f : game.files)
    files.push_back(Json{{"path", f.path}, {"sha256", f.sha256}, {"size", optional_to_json(f.size)},
                         {"url", optional_to_json(f.url)}});
  Json news = Json::array();
  for (const auto& n : game.news)
    news.push_back(Json{{"id", n.id}, {"tag", n.tag}, {"title", n.title}, {"date", n.date}, {"summary", n.summary}});
  Json out = Json::object();
  out["id"] = game.id;
  out["name"] = game.name;
  out["version"] = game.version;
  out["exe_path"] = game.exe_path;
  out["download_url"] = game.download_url;
  out["archive_hash"] = game.archive_hash;
  out["archive_size"] = optional_to_json(game.archive_size);
  out["patch_url"] = optional_to_json(game.patch_url);
  out["patch_hash"] = optional_to_json(game.patch_hash);
  out["patch_size"] = optional_to_json(game.patch_size);
  out["files"] = std::move(files);
  out["tagline"] = optional_to_json(game.tagline);
  out["genre"] = optional_to_json(game.genre);
  out["server_status"] = status_text(game.server_status);
  out["maintenance_message"] = optional_to_json(game.maintenance_message);
  out["hero_image_url"] = optional_to_json(game.hero_image_url);
  out["hero_video_url"] = optional_to_json(game.hero_video_url);
  out["logo_url"] = optional_to_json(game.logo_url);
  out["accent_color"] = optional_to_json(game.accent_color);
  out["discord_app_id"] = optional_to_json(game.discord_app_id);
  out["discord_large_image"] = optional_to_json(game.discord_large_image);
  out["news"] = std::move(news);
  if (!game.download_mirrors.empty()) out["download_mirrors"] = game.download_mirrors;
  if (!game.patch_mirrors.empty()) out["patch_mirrors"] = game.patch_mirrors;
  return out;
}

Json manifest_to_json(const Manifest& manifest) {
  Json games = Json::array();
  for (const auto& g : manifest.games) games.push_back(game_to_json(g));
  Json out = Json::object();
  out["schema_version"] = manifest.schema_version;
  out["games"] = std::move(games);
  return out;
}

// Returns the first exact match, or null when there is none. The pointer refers into
// `manifest.games`, so it must not outlive the manifest or a change to that vector.
const GameManifest* find_game(const Manifest& manifest, std::string_view id) {
  for (const auto& g : manifest.games)
    if (g.id == id) return &g;
  return nullptr;
}

}  // namespace kivo
