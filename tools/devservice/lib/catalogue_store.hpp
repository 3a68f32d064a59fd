#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "latest_snapshot_file.hpp"

namespace kivo::devservice {

// The catalogue document served as stored (tests may store invalid ones on purpose) and the launcher
// feed, which follows the catalogue unless an override is set. Both are kept in the data folder.
class CatalogueStore {
 public:
  explicit CatalogueStore(const std::filesystem::path& data_dir);
  Status load();  // a missing file reads as an empty catalogue / no override

  std::string catalogue_text() const;
  Status set_catalogue_text(std::string text);
  Json feed() const;
  Status set_feed_override(std::optional<Json> feed);
  bool has_catalogue() const;
  // Reads the catalogue again when another process changed it.
  Status refresh();

 private:
  Status save_catalogue();
  Status save_feed();

  LatestSnapshotFile catalogue_file_;
  std::filesystem::path feed_path_;
  mutable std::mutex mutex_;
  std::string catalogue_;
  std::optional<Json> feed_override_;
  uint64_t catalogue_changes_ = 0;
};

// The feed document for a catalogue: client package, patch, server status and maintenance pointers of
// its first game; an empty object when the catalogue has no readable game.
Json feed_from_catalogue(std::string_view catalogue_text);

}  // namespace kivo::devservice
