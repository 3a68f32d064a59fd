// The catalogue document, as the service serves it and the cache stores it. Whatever parses writes out
// and parses again to the same catalogue, through the cache file as well, and validation says the same
// of both copies.
#include <string_view>

#include "patcher/manifest/catalogue.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(text);
  if (!manifest) {
    require(manifest.error().is(ErrorKind::Json), "a catalogue that does not read is a Json error");
    return 0;
  }
  const Json written = manifest_to_json(*manifest);
  auto again = parse_manifest(json_text(written, 2));
  require(again.has_value(), "a written catalogue reads again");
  require(manifest_to_json(*again) == written, "a written catalogue reads back the same");
  require(validate_manifest(*manifest).has_value() == validate_manifest(*again).has_value(),
          "validation agrees on both copies");

  // The cache keeps a catalogue that validates and lists a game, and gives it back unchanged.
  static const Folders folders = fuzz::scratch_folders();
  write_catalogue_cache(folders, *manifest);
  auto cached = read_catalogue_cache(folders);
  const bool usable = validate_manifest(*manifest) && !manifest->games.empty();
  require(cached.has_value() == usable, "the cache gives back exactly the usable catalogues");
  if (cached) require(manifest_to_json(*cached) == written, "the cache gives back the same catalogue");
  return 0;
}
