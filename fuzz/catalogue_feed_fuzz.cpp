// The launcher feed, from which the one-game catalogue is built when the service serves no catalogue.
// Any JSON value gives the one game, with its digests either absent or well formed, and the catalogue
// writes out and reads again the same, through the cache too when it validates.
#include <string_view>

#include "patcher/manifest/catalogue.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto feed = parse_json(text);
  if (feed.is_discarded()) return 0;
  static const Deployment deploy = Deployment::compiled_in();
  const Manifest manifest = catalogue_from_feed(feed, deploy);
  require(manifest.games.size() == 1 && manifest.games[0].id == "brakka", "a feed gives the one game");
  const GameManifest& game = manifest.games[0];
  require(is_digest(game.archive_hash), "the package digest is well formed");
  require(!game.patch_hash || is_digest(*game.patch_hash), "a patch digest is absent or well formed");
  require(!game.patch_url || !game.patch_url->empty(), "a patch address is absent or not empty");

  const Json written = manifest_to_json(manifest);
  auto again = parse_manifest(json_text(written, 2));
  require(again && manifest_to_json(*again) == written, "the feed's catalogue reads back the same");

  static const Folders folders = fuzz::scratch_folders();
  write_catalogue_cache(folders, manifest);
  auto cached = read_catalogue_cache(folders);
  require(cached.has_value() == validate_manifest(manifest).has_value(), "the cache keeps exactly what validates");
  if (cached) require(manifest_to_json(*cached) == written, "the cache gives back the feed's catalogue");
  return 0;
}
