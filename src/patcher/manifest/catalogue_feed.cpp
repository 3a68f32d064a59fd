// The one-game catalogue: built from the launcher feed, or compiled in.
#include <fmt/format.h>

#include <initializer_list>

#include "common/text.hpp"
#include "patcher/install/game_layout.hpp"
#include "patcher/manifest/catalogue.hpp"
#include "patcher/manifest/json_fields.hpp"

namespace kivo {
namespace {

// Used for the game's name and inside the news headlines, so both change together.
constexpr std::string_view kGameName = "Brakka";

// Walks object members only; anything else on the way means the value is absent.
const Json* at(const Json& doc, std::initializer_list<const char*> path) {
  // With the path client, version and the document {"client": 5}, the first step finds 5 and the
  // second stops there, because 5 is not an object.
  const Json* node = &doc;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  // A value that is present but null comes back as a pointer to that null, so callers can tell it
  // from an absent one.
  return node;
}

// A value of another type reads as absent, which lets callers put a default in its place with
// value_or.
std::optional<std::string> string_at(const Json& doc, std::initializer_list<const char*> path) {
  const Json* v = at(doc, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Accepts exactly 64 hex digits in either letter case and returns them unchanged; a digest of any
// other shape counts as absent.
std::optional<std::string> digest_at(const Json& doc, std::initializer_list<const char*> path) {
  auto text = string_at(doc, path);
  if (!text || text->size() != 64) return std::nullopt;
  // The cast matters because isxdigit is undefined for the negative values a plain char can hold.
  for (char c : *text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return text;
}

// Negative, fractional or non-numeric sizes read as absent instead of failing the whole feed.
std::optional<uint64_t> size_at(const Json& doc, std::initializer_list<const char*> path) {
  const Json* v = at(doc, path);
  return v ? as_unsigned(*v) : std::nullopt;
}

// Either signal alone is enough: a false access flag does not overrule a server status of
// "maintenance". Everything else, including missing fields, reads as Online; Offline is never
// produced from a feed.
ServerStatus feed_status(const Json& feed) {
  const Json* flag = at(feed, {"access", "maintenance"});
  if (flag && flag->is_boolean() && flag->get<bool>()) return ServerStatus::Maintenance;
  auto status = string_at(feed, {"server", "status"});
  if (status && iequals_ascii(*status, "maintenance")) return ServerStatus::Maintenance;
  return ServerStatus::Online;
}

// The access message is read only when the server gives none at all (a null counts as given).
std::optional<std::string> feed_maintenance_message(const Json& feed) {
  const Json* v = at(feed, {"server", "maintenanceMessage"});
  if (!v) v = at(feed, {"access", "maintenanceMessage"});
  // A server message that is present but blank or not a string ends in no message; the access
  // message is not tried after it.
  if (!v || !v->is_string() || is_blank(v->get_ref<const std::string&>())) return std::nullopt;
  return v->get<std::string>();
}

std::vector<NewsEntry> fixed_news(const std::string& version) {
  return {
      {"patch-brk-142", "PATCH NOTES", fmt::format("{} v{} — Dropzone Rework", kGameName, version), "2 HOURS AGO",
       "Reworked drop paths, faster loot tables and a round of weapon balance changes."},
      {"event-airdrop", "ANNOUNCEMENTS", "Airdrop Weekend is live", "YESTERDAY",
       "Supply drops land twice as often all weekend. Grab the best gear before the zone closes."},
      {"esports-cup", "COMMUNITY", fmt::format("{} Community Cup sign-ups open", kGameName), "3 DAYS AGO",
       "Squads of four can register for the monthly community cup until Friday."},
  };
}

}  // namespace

Manifest build_single_game_catalogue(std::string version, std::string download_url, std::string archive_hash,
                                     std::optional<uint64_t> archive_size, ServerStatus status) {
  GameManifest game;
  game.id = std::string(kServedGameId);
  game.name = kGameName;
  game.news = fixed_news(version);
  game.version = std::move(version);
  game.exe_path = std::string(kServedGameExe);
  game.download_url = std::move(download_url);
  game.archive_hash = std::move(archive_hash);
  game.archive_size = archive_size;
  game.tagline = "Drop in, loot fast, be the last squad standing.";
  game.genre = "Battle Royale";
  game.server_status = status;
  game.hero_image_url = "/assets/drop-1280.webp";
  game.logo_url = "/assets/brk.ico";
  game.accent_color = "#d12a36";
  Manifest manifest;
  manifest.games.push_back(std::move(game));
  return manifest;
}

Manifest catalogue_from_feed(const Json& feed, const Deployment& deploy) {
  // An archive size the feed leaves out stays absent; it is not filled from the deployment as in
  // compiled_in_catalogue.
  auto manifest = build_single_game_catalogue(
      string_at(feed, {"client", "version"}).value_or(std::string(kDefaultGameVersion)),
      string_at(feed, {"client", "url"}).value_or(deploy.download_url("/client/Brakka-client-1.4.3.zip")),
      digest_at(feed, {"client", "sha256"}).value_or(deploy.full_package_sha256), size_at(feed, {"client", "size"}),
      feed_status(feed));
  // The builder pushes exactly one game, so index 0 exists.
  auto& game = manifest.games[0];
  // An empty URL is dropped, so `patch_url` is either absent or holds text. The hash and size
  // below are stored independently of it, which is why has_usable_patch checks URL and hash
  // together.
  if (auto url = string_at(feed, {"client", "patchUrl"}); url && !url->empty()) game.patch_url = url;
  game.patch_hash = digest_at(feed, {"client", "patchSha256"});
  game.patch_size = size_at(feed, {"client", "patchSize"});
  game.maintenance_message = feed_maintenance_message(feed);
  return manifest;
}

// Needs neither network nor disk, so load_catalogue can end on it without a failure path. Unlike
// the feed version it fills the archive size and every patch field from the deployment, and it
// leaves the maintenance message absent.
Manifest compiled_in_catalogue(const Deployment& deploy) {
  auto manifest = build_single_game_catalogue(std::string(kDefaultGameVersion),
                                              deploy.download_url("/client/Brakka-client-1.4.3.zip"),
                                              deploy.full_package_sha256, deploy.full_package_size, ServerStatus::Online);
  auto& game = manifest.games[0];
  game.patch_url = deploy.download_url("/client/Brakka-patch-1.4.6.zip");
  game.patch_hash = deploy.patch_package_sha256;
  game.patch_size = deploy.patch_package_size;
  return manifest;
}

}  // namespace kivo
