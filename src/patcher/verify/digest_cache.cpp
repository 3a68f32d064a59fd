/*
 * Remembers file digests by path in a versioned JSON file and gives one back only while the file's
 * identity (device, inode, size and both times) is exactly the one stored. The constructor loads
 * the cache file, lookups and updates then work on a map under a mutex, and save() prunes the map
 * and writes it back. `changed_` ties these together: it records that the map and the file may
 * differ, and save() writes nothing while it is false.
 */
#include "patcher/verify/digest_cache.hpp"

#include <unordered_set>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kCacheVersion = 1;
// About 200 bytes a file: room for a quarter of a million files.
constexpr size_t kMaxCacheBytes = size_t{64} << 20;

// A fractional number such as 1.5 is refused rather than cut to an integer. Times are signed
// because they can lie before the epoch.
std::optional<int64_t> exact_signed(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// One "files" element, or nothing when any field is missing or of the wrong type.
std::optional<std::pair<std::string, FileIdentity>> read_entry_identity(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // contains() has to come first, since a const JSON object must not be indexed with a key it
  // lacks.
  auto text = [&](const char* key) { return entry.contains(key) && entry[key].is_string(); };
  if (!text("path") || !text("sha256")) return std::nullopt;
  auto number = [&](const char* key) { return entry.contains(key) ? exact_unsigned(entry[key]) : std::nullopt; };
  auto time = [&](const char* key) { return entry.contains(key) ? exact_signed(entry[key]) : std::nullopt; };
  auto device = number("device"), inode = number("inode"), size = number("size");
  auto mtime = time("mtime_ns"), ctime = time("ctime_ns");
  if (!device || !inode || !size || !mtime || !ctime) return std::nullopt;
  return std::pair{entry["path"].get<std::string>(), FileIdentity{*device, *inode, *size, *mtime, *ctime}};
}

}  // namespace

DigestCache::DigestCache(fs::path cache_file, fs::path install_folder, std::chrono::milliseconds settle_window)
    : cache_file_(std::move(cache_file)), install_folder_(lossy_utf8(install_folder.string())),
      settle_window_(settle_window) {
  load();
}

void DigestCache::load() {
  auto bytes = read_small_file(cache_file_, kMaxCacheBytes);
  if (!bytes) return;  // nothing remembered yet
  changed_ = true;     // from here on, anything but a clean read is rewritten by the next save
  // With exceptions turned off, broken JSON gives a discarded value, which the is_object() test
  // below turns away.
  const Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || exact_unsigned(doc["version"]) != kCacheVersion) return;
  if (!doc.contains("install_folder") || doc["install_folder"] != install_folder_) return;
  if (!doc.contains("files") || !doc["files"].is_array()) return;
  // Filled apart from entries_, so a bad element halfway through leaves the cache empty instead of
  // partly loaded. If a path occurs twice, the later element wins.
  std::unordered_map<std::string, Entry> read;
  for (const auto& element : doc["files"]) {
    auto entry = read_entry_identity(element);
    if (!entry) return;
    read[entry->first] = {entry->second, element["sha256"].get<std::string>()};
  }
  entries_ = std::move(read);
  changed_ = false;
}

std::optional<std::string> DigestCache::lookup(const std::string& path, const FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end() || found->second.identity != identity) return std::nullopt;
  return found->second.sha256;
}

void DigestCache::remember(const std::string& path, const FileIdentity& identity, std::string digest) {
  // An identity that is not settled is not stored. An older entry for the path stays, but lookup()
  // refuses it as long as its identity differs.
  if (!is_settled(identity, settle_window_)) return;
  std::lock_guard lock(mutex_);
  auto& entry = entries_[path];
  // Storing the same digest again leaves `changed_` alone and so causes no rewrite.
  if (entry.identity == identity && entry.sha256 == digest) return;
  entry = {identity, std::move(digest)};
  changed_ = true;
}

void DigestCache::forget_all() {
  std::lock_guard lock(mutex_);
  changed_ = changed_ || !entries_.empty();
  entries_.clear();
}

Status DigestCache::save(const std::vector<std::string>& listed) {
  const std::unordered_set<std::string> keep(listed.begin(), listed.end());
  Json files = Json::array();
  {
    // The lock covers only the pruning and the copying into `files`, so other threads are not held
    // up during the disk write.
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) {
      const bool stale = !keep.contains(entry.first);
      changed_ = changed_ || stale;
      return stale;
    });
    if (!changed_) return {};
    for (const auto& [path, entry] : entries_) {
      const auto& id = entry.identity;
      files.push_back({{"path", path}, {"device", id.device}, {"inode", id.inode}, {"size", id.size},
                       {"mtime_ns", id.mtime_ns}, {"ctime_ns", id.ctime_ns}, {"sha256", entry.sha256}});
    }
  }
  const Json doc = {{"version", kCacheVersion}, {"install_folder", install_folder_}, {"files", std::move(files)}};
  std::error_code ec;
  fs::create_directories(cache_file_.parent_path(), ec);
  auto written = replace_file_atomically(cache_file_, json_text(doc));
  if (written) {
    // Only a successful write clears the flag; after a failure the next save() tries again.
    std::lock_guard lock(mutex_);
    changed_ = false;
  }
  return written;
}

}  // namespace kivo
