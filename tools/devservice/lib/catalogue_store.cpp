/*
 * Keeps the catalogue as raw text, and an optional feed override as JSON, in memory and in two
 * files of the data folder. Setters change memory under mutex_ and then save, with the lock
 * released in between because the save functions take it themselves. feed() returns the override
 * if there is one and otherwise derives the feed from the catalogue text at each call.
 */
#include "catalogue_store.hpp"

#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

Json member_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

// The text may be anything, so each step down to the first game is checked before it is used; if
// one fails, the feed is an empty object. Other games in the list are ignored.
Json feed_from_catalogue(std::string_view catalogue_text) {
  auto doc = Json::parse(catalogue_text, nullptr, false);
  if (!doc.is_object() || !doc.contains("games") || !doc["games"].is_array() || doc["games"].empty() ||
      !doc["games"][0].is_object())
    return Json::object();
  const Json& game = doc["games"][0];
  Json status = member_or_null(game, "server_status");
  Json message = member_or_null(game, "maintenance_message");
  // Renames the game's fields to the feed's names, with null for missing ones. A server_status
  // that is not a string is sent as "online", and only the exact text "maintenance" sets the
  // access flag.
  return Json{{"client", {{"version", member_or_null(game, "version")},
                          {"url", member_or_null(game, "download_url")},
                          {"sha256", member_or_null(game, "archive_hash")},
                          {"size", member_or_null(game, "archive_size")},
                          {"patchUrl", member_or_null(game, "patch_url")},
                          {"patchSha256", member_or_null(game, "patch_hash")},
                          {"patchSize", member_or_null(game, "patch_size")}}},
              {"server", {{"status", status.is_string() ? status : Json("online")}, {"maintenanceMessage", message}}},
              {"access", {{"maintenance", status == "maintenance"}, {"maintenanceMessage", message}}}};
}

// Reads nothing yet; the catalogue is empty until load() or set_catalogue_text() runs.
CatalogueStore::CatalogueStore(const std::filesystem::path& data_dir)
    : catalogue_file_(data_dir / "catalogue.json", 0644), feed_path_(data_dir / "feed.json") {}

// Either file may be missing. Both are read into locals and swapped in under one lock, so a
// failure keeps the earlier content and readers never see a new catalogue beside an old feed.
Status CatalogueStore::load() {
  std::error_code ec;
  std::string catalogue;
  std::optional<Json> feed;
  catalogue_file_.mark_read();
  if (std::filesystem::exists(catalogue_file_.target(), ec)) {
    auto text = read_file(catalogue_file_.target());
    if (!text) return fail(text.error());
    catalogue = std::move(*text);
  }
  if (std::filesystem::exists(feed_path_, ec)) {
    auto text = read_file(feed_path_);
    if (!text) return fail(text.error());
    auto doc = Json::parse(*text, nullptr, false);
    // The feed must parse because it is held as JSON, whereas the catalogue above is taken
    // unparsed.
    if (doc.is_discarded()) return fail(LauncherError::json(feed_path_.string() + " is not JSON"));
    feed = std::move(doc);
  }
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(catalogue);
  feed_override_ = std::move(feed);
  return {};
}

// Only the catalogue file is checked for changes; a reload then reads the feed file with it.
Status CatalogueStore::refresh() { return catalogue_file_.changed_on_disk() ? load() : Status{}; }

std::string CatalogueStore::catalogue_text() const {
  std::lock_guard lock(mutex_);
  return catalogue_;
}

bool CatalogueStore::has_catalogue() const {
  std::lock_guard lock(mutex_);
  // Empty text stands for no catalogue, so setting an empty one makes this false again.
  return !catalogue_.empty();
}

Status CatalogueStore::set_catalogue_text(std::string text) {
  {
    std::lock_guard lock(mutex_);
    catalogue_ = std::move(text);
    ++catalogue_changes_;
  }
  return save_catalogue();
}

Json CatalogueStore::feed() const {
  std::string catalogue;
  {
    std::lock_guard lock(mutex_);
    if (feed_override_) return *feed_override_;
    // Copied so that parsing happens outside the lock.
    catalogue = catalogue_;
  }
  return feed_from_catalogue(catalogue);
}

// Passing nothing removes the override, and feed() goes back to the derived feed.
Status CatalogueStore::set_feed_override(std::optional<Json> feed) {
  {
    std::lock_guard lock(mutex_);
    feed_override_ = std::move(feed);
  }
  return save_feed();
}

Status CatalogueStore::save_catalogue() {
  return catalogue_file_.write(
      [this] {
        std::lock_guard lock(mutex_);
        // Text and count are copied together so that they match; the second callback reports the
        // count at the time it is called.
        return std::pair{catalogue_, catalogue_changes_};
      },
      [this] {
        std::lock_guard lock(mutex_);
        return catalogue_changes_;
      });
}

Status CatalogueStore::save_feed() {
  std::optional<Json> feed;
  {
    std::lock_guard lock(mutex_);
    feed = feed_override_;
  }
  std::error_code ec;
  // Without an override the file has to go, or the next load() would bring the old one back. A
  // file that was not there is no error.
  if (!feed) {
    std::filesystem::remove(feed_path_, ec);
    return {};
  }
  // The temporary file, feed.json.tmp, lies in the same folder as its target.
  auto temp = feed_path_;
  temp += ".tmp";
  return replace_file_atomically(feed_path_, temp, feed->dump(2));
}

}  // namespace kivo::devservice
