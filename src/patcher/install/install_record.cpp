// ".kivo-install.json": what the launcher last recorded about the game in a folder.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/install/locate_install.hpp"
#include "patcher/manifest/json_fields.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

std::optional<InstallRecord> record_from_object(const Json& doc) {
  InstallRecord r;
  if (!read_required_string(doc, "game_id", r.game_id) || !read_required_string(doc, "version", r.version) ||
      !read_required_string(doc, "exe_path", r.exe_path) || !read_required_u64(doc, "installed_at", r.installed_at))
    return std::nullopt;
  return r;
}

// The same four values written as a list, in the record's field order.
std::optional<InstallRecord> record_from_array(const Json& doc) {
  if (doc.size() != 4 || !doc[0].is_string() || !doc[1].is_string() || !doc[2].is_string()) return std::nullopt;
  auto installed_at = as_unsigned(doc[3]);
  if (!installed_at) return std::nullopt;
  return InstallRecord{doc[0].get<std::string>(), doc[1].get<std::string>(), doc[2].get<std::string>(), *installed_at};
}

Json record_to_json(const InstallRecord& record) {
  Json out = Json::object();
  out["game_id"] = record.game_id;
  out["version"] = record.version;
  out["exe_path"] = record.exe_path;
  out["installed_at"] = record.installed_at;
  return out;
}

}  // namespace

namespace {

// The components of a path, without the empty one a trailing separator adds.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool is_within(const fs::path& path, const fs::path& folder) {
  const auto inner = components(path), outer = components(folder);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<InstallRecord> parse_install_record(std::string_view text) {
  auto doc = parse_json(text);
  if (doc.is_object() && !has_duplicate_keys(text)) return record_from_object(doc);
  if (doc.is_array()) return record_from_array(doc);
  return std::nullopt;
}

fs::path install_record_file(const fs::path& folder) { return folder / ".kivo-install.json"; }

std::optional<InstallRecord> read_install_record(const fs::path& folder) {
  auto text = read_small_file(install_record_file(folder));
  if (!text) return std::nullopt;
  return parse_install_record(*text);
}

Status write_install_record(const fs::path& folder, const InstallRecord& record) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  auto file = install_record_file(folder);
  std::string text;
  try {
    text = record_to_json(record).dump(2);
  } catch (const Json::exception& e) {
    return fail(LauncherError::json(e.what()));
  }
  // Replaced whole, never rewritten in place: a launcher killed mid-write must not leave a folder whose
  // record is cut short (read-only or not, the old record is simply renamed over).
  return replace_file_atomically(file, text);
}

Status drop_install_record(const fs::path& folder) { return remove_file_if_present(install_record_file(folder)); }

Status save_install_record(const fs::path& games_root, const fs::path& folder, const InstallRecord& record) {
  const auto default_folder = games_root / record.game_id;
  std::error_code ec;
  Status primary = fs::exists(folder, ec)
                       ? write_install_record(folder, record)
                       : Status(fail(LauncherError::io(
                             fmt::format("Install directory does not exist: {}", lossy_utf8(folder.string())))));
  if (same_path(default_folder, folder)) return primary;
  if (primary && !fs::is_regular_file(install_record_file(default_folder), ec)) return primary;
  // The default folder keeps a copy: it already had one, or the found folder could not take the record.
  fs::create_directories(default_folder, ec);
  auto second = write_install_record(default_folder, record);
  return primary ? primary : second;
}

}  // namespace kivo
