/*
 * Builds the catalogue document from two inputs: the release record supplies the version and the
 * URLs, digests and sizes of the archives, and the file map supplies the per-file list. Nothing is
 * read from disk or kept between calls, so the same inputs give the same document. The text about
 * the game is fixed, apart from the version in the first news title.
 */
#include "demo_catalogue.hpp"

#include "sha256_hex.hpp"

namespace kivo::devservice {
namespace {

Json news(const std::string& version) {
  return Json::array({
      {{"id", "patch-brk-142"}, {"tag", "PATCH NOTES"}, {"title", "Brakka v" + version + " — Dev drop"},
       {"date", "2 HOURS AGO"}, {"summary", "A build served by the local development service."}},
      {{"id", "event-airdrop"}, {"tag", "ANNOUNCEMENTS"}, {"title", "Airdrop weekend"},
       {"date", "YESTERDAY"}, {"summary", "Supply crates fall twice as often all weekend."}},
      {{"id", "esports-cup"}, {"tag", "COMMUNITY"}, {"title", "Brakka Community Cup"},
       {"date", "3 DAYS AGO"}, {"summary", "Squads of four, one map, no respawns."}},
  });
}

// Absent text becomes null rather than an empty string, so the field itself stays in the document.
Json optional_text(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

Json demo_catalogue(const DemoRelease& release, const std::map<std::string, DemoFile>& files) {
  Json file_list = Json::array();
  // Digests are taken from the bytes in memory. The map is ordered by path, so the list is too.
  for (const auto& [path, file] : files)
    file_list.push_back({{"path", path}, {"sha256", sha256_hex(file.bytes)}, {"size", file.bytes.size()}, {"url", nullptr}});
  // An empty patch URL marks a release without a predecessor, such as 1.4.6 in a new folder; its
  // patch URL, hash and size are then all null.
  bool has_patch = !release.patch_url.empty();
  Json game{{"id", "brakka"},
            {"name", "Brakka"},
            {"version", release.version},
            {"exe_path", "Brakka.exe"},
            {"download_url", release.package_url},
            {"archive_hash", release.package_sha256},
            {"archive_size", release.package_size},
            {"patch_url", optional_text(release.patch_url)},
            {"patch_hash", optional_text(release.patch_sha256)},
            {"patch_size", has_patch ? Json(release.patch_size) : Json(nullptr)},
            {"files", file_list},
            {"tagline", "Drop in, gear up, be the last squad standing."},
            {"genre", "Battle Royale"},
            {"server_status", "online"},
            {"maintenance_message", nullptr},
            {"hero_image_url", "/assets/drop-1280.webp"},
            {"hero_video_url", nullptr},
            {"logo_url", "/assets/brk.ico"},
            {"accent_color", "#d12a36"},
            {"discord_app_id", nullptr},
            {"discord_large_image", nullptr},
            {"news", news(release.version)}};
  return Json{{"schema_version", 1}, {"games", Json::array({game})}};
}

}  // namespace kivo::devservice
