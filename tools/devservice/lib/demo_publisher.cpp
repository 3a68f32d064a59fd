/*
 * Builds demo versions on disk and points the catalogue at them. A publish generates the files in
 * memory, writes the version's tree, packs the full package and, when there is a predecessor, a
 * patch, swaps the per-file download tree, records the release and last of all rewrites the
 * catalogue. load() or prepare() must run first, since they set the data folder and URL prefix
 * that publishing uses. A mutex guards the release list for short reads and appends, while an
 * atomic flag keeps two publishes apart.
 */
#include "demo_publisher.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "data_folder.hpp"
#include "devservice/dev_service.hpp"
#include "demo_catalogue.hpp"
#include "demo_game.hpp"
#include "sha256_hex.hpp"
#include "zip_package.hpp"

namespace kivo::devservice {
namespace {

constexpr const char* kFirstVersion = "1.4.6";

// Both paths start with a slash because they are appended to the URL prefix. For a file path it is
// cut off with substr(1), as joining an absolute path to a folder would discard the folder.
std::string package_path(const std::string& version) { return fmt::format("/client/Brakka-client-{}.zip", version); }
std::string patch_path(const std::string& version) { return fmt::format("/client/Brakka-patch-{}.zip", version); }

Status write_tree(const std::filesystem::path& dir, const std::map<std::string, DemoFile>& files) {
  std::error_code ec;
  // Starting from an empty folder keeps files of an earlier attempt out of the tree.
  std::filesystem::remove_all(dir, ec);
  for (const auto& [path, file] : files) {
    auto target = dir / path;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(LauncherError::io(ec));
    if (auto s = write_file(target, file.bytes); !s) return s;
    std::filesystem::permissions(target, static_cast<std::filesystem::perms>(file.mode), ec);
  }
  return {};
}

// Replaces the per-file download tree in two renames, so requests see the old tree or the new one.
Status replace_tree(const std::filesystem::path& live, const std::map<std::string, DemoFile>& files) {
  auto fresh = live.parent_path() / (live.filename().string() + ".new");
  auto old = live.parent_path() / (live.filename().string() + ".old");
  if (auto s = write_tree(fresh, files); !s) return s;
  std::error_code ec;
  // A leftover from an interrupted swap would block the rename, which cannot replace a folder that
  // has content.
  std::filesystem::remove_all(old, ec);
  if (std::filesystem::exists(live, ec)) std::filesystem::rename(live, old, ec);
  // If the live tree could not be moved away, this rename fails on the folder still in its place,
  // so one check covers both.
  std::filesystem::rename(fresh, live, ec);
  if (ec) return fail(LauncherError::io(ec));
  std::filesystem::remove_all(old, ec);
  return {};
}

// Keeps files that are new or differ in bytes or mode; a path found just in the older version is
// not reported. For example, en.json carries the version in its text and is kept, while
// ambience.bank comes from a fixed seed and is left out.
std::map<std::string, DemoFile> changed_files(const std::string& from, const std::map<std::string, DemoFile>& to) {
  auto before = demo_game_files(from);
  std::map<std::string, DemoFile> changed;
  for (const auto& [path, file] : to) {
    auto it = before.find(path);
    if (it == before.end() || it->second.bytes != file.bytes || it->second.mode != file.mode) changed[path] = file;
  }
  return changed;
}

Result<std::pair<std::string, uint64_t>> digest_and_size(const std::filesystem::path& file) {
  auto digest = sha256_file_hex(file);
  if (!digest) return fail(digest.error());
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail(LauncherError::io(ec));
  return std::pair{*digest, static_cast<uint64_t>(size)};
}

}  // namespace

Status write_demo_game(const std::filesystem::path& folder, const std::string& version) {
  return write_tree(folder, demo_game_files(version));
}

// Must not lock the mutex: current() calls this while holding it.
DemoRelease DemoPublisher::release_of(const Stored& s) const {
  DemoRelease r;
  r.version = s.version;
  r.package_url = download_prefix_ + package_path(s.version);
  r.package_sha256 = s.package_sha256;
  r.package_size = s.package_size;
  r.package_file = data_dir_ / "www" / package_path(s.version).substr(1);
  if (s.has_patch) {
    r.patch_url = download_prefix_ + patch_path(s.version);
    r.patch_sha256 = s.patch_sha256;
    r.patch_size = s.patch_size;
  }
  r.game_dir = data_dir_ / "demo" / s.version;
  return r;
}

Status DemoPublisher::load(const ServiceState& state, const std::string& download_prefix) {
  // Set before the list is read, because a folder with no releases still needs both for its first
  // publish.
  data_dir_ = state.options.data_dir;
  download_prefix_ = download_prefix;
  auto text = read_file(data_dir_ / "demo" / "releases.json");
  if (!text) return {};  // nothing published yet
  auto doc = Json::parse(*text, nullptr, false);
  std::vector<Stored> releases;
  // at() throws for a missing key and also on the discarded value that unparsable text gives, so
  // both end in the same error. The list is filled locally first, so a damaged file leaves
  // releases_ as it was.
  try {
    for (const auto& entry : doc.at("releases")) {
      // The values go in by position and must follow the member order of Stored.
      Stored s{entry.at("version").get<std::string>(), entry.at("package_sha256").get<std::string>(),
               entry.at("patch_sha256").get<std::string>(), entry.at("package_size").get<uint64_t>(),
               entry.at("patch_size").get<uint64_t>(), entry.at("has_patch").get<bool>()};
      releases.push_back(std::move(s));
    }
  } catch (const Json::exception& e) {
    return fail(LauncherError::json(fmt::format("demo/releases.json is damaged: {}", e.what())));
  }
  std::lock_guard lock(mutex_);
  releases_ = std::move(releases);
  return {};
}

Status DemoPublisher::prepare(ServiceState& state, const std::string& download_prefix) {
  if (auto s = load(state, download_prefix); !s) return s;
  if (!state.options.demo_game || state.catalogue->has_catalogue()) return {};
  auto release = current();
  if (!release) {
    auto first = publish(state, kFirstVersion);
    if (!first) return fail(first.error());
    return {};
  }
  // The archives are not packed again: their digests come from the release list, and the file map
  // can be regenerated because a version gives the same bytes each time.
  return state.catalogue->set_catalogue_text(demo_catalogue(*release, demo_game_files(release->version)).dump(2));
}

std::optional<DemoRelease> DemoPublisher::current() const {
  std::lock_guard lock(mutex_);
  if (releases_.empty()) return std::nullopt;
  return release_of(releases_.back());
}

Result<DemoRelease> DemoPublisher::publish_next(ServiceState& state) {
  auto release = current();
  return publish(state, release ? next_demo_version(release->version) : kFirstVersion);
}

Result<DemoRelease> DemoPublisher::publish(ServiceState& state, const std::string& version) {
  // exchange() sets the flag and returns its old value, so a second caller is refused at once
  // instead of waiting. The guard comes after this check; otherwise the refused caller would clear
  // the flag of the running publish.
  if (publishing_.exchange(true)) return fail(LauncherError::conflict("another publish is running"));
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{publishing_};
  auto previous = current();
  auto files = demo_game_files(version);
  Stored stored;
  stored.version = version;
  auto www = data_dir_ / "www";
  std::error_code ec;
  std::filesystem::create_directories(www / "client", ec);
  if (auto s = write_tree(data_dir_ / "demo" / version, files); !s) return fail(s.error());
  auto package = www / package_path(version).substr(1);
  if (auto s = write_zip_package(package, files); !s) return fail(s.error());
  auto package_facts = digest_and_size(package);
  if (!package_facts) return fail(package_facts.error());
  std::tie(stored.package_sha256, stored.package_size) = *package_facts;
  // The patch leads from the release just before to this one, e.g. from 1.4.6 to 1.4.7.
  if (previous) {
    auto patch = www / patch_path(version).substr(1);
    if (auto s = write_zip_package(patch, changed_files(previous->version, files)); !s) return fail(s.error());
    auto patch_facts = digest_and_size(patch);
    if (!patch_facts) return fail(patch_facts.error());
    std::tie(stored.patch_sha256, stored.patch_size) = *patch_facts;
    stored.has_patch = true;
  }
  if (auto s = replace_tree(www / "downloads" / "client" / "patch", files); !s) return fail(s.error());
  {
    std::lock_guard lock(mutex_);
    releases_.push_back(stored);
  }
  if (auto s = save_releases(); !s) return fail(s.error());
  auto release = release_of(stored);
  // Written last, when the archives and files that the catalogue names are in place.
  if (auto s = state.catalogue->set_catalogue_text(demo_catalogue(release, files).dump(2)); !s) return fail(s.error());
  return release;
}

Status DemoPublisher::save_releases() const {
  Json list = Json::array();
  {
    // The lock covers the copy into JSON but not the file write, so current() does not wait for
    // the disk.
    std::lock_guard lock(mutex_);
    for (const auto& s : releases_)
      list.push_back({{"version", s.version}, {"package_sha256", s.package_sha256}, {"package_size", s.package_size},
                      {"has_patch", s.has_patch}, {"patch_sha256", s.patch_sha256}, {"patch_size", s.patch_size}});
  }
  return write_json_file(data_dir_ / "demo" / "releases.json", Json{{"releases", list}}, 0644);
}

}  // namespace kivo::devservice
