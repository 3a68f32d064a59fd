// "settings.json" as a person may have edited it. Loading never writes: the file stays byte for byte as
// it was, and settings that do not load are the defaults. What loads is saved and loads the same.
#include <string_view>

#include "app/settings.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool same_settings(const LauncherSettings& a, const LauncherSettings& b) {
  return settings_to_json(a) == settings_to_json(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Folders folders = fuzz::scratch_folders();
  static const auto file = *settings_file_path(folders);
  fuzz::put_file(file, text);

  const LauncherSettings loaded = load_settings(folders);
  require(fuzz::file_bytes(file) == text, "loading leaves the settings file as it was");
  auto doc = parse_json(text);
  if (doc.is_discarded() || !settings_from_json(doc))
    require(same_settings(loaded, LauncherSettings{}), "settings that do not read are the defaults");
  require(validate_download_limit(loaded.download_limit_mbps).has_value(), "a loaded limit is a valid one");

  require(save_settings(folders, loaded).has_value(), "loaded settings can be saved");
  require(same_settings(load_settings(folders), loaded), "saved settings load back the same");
  return 0;
}
