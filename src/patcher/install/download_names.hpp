#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kivo {

// Every character other than an ASCII letter, digit, "." or "-" becomes "_" (one per character).
std::string sanitize_for_file_name(std::string_view text);

// Where the install pipeline keeps its files, all under the games root R.
struct DownloadNames {
  std::filesystem::path root;

  std::filesystem::path downloads() const { return root / ".downloads"; }
  std::filesystem::path delta_folder() const { return downloads() / "delta"; }
  // "{id}-{version}.zip.part" and "{id}-{version}-patch.zip.part".
  std::filesystem::path full_package(std::string_view id, std::string_view version) const;
  std::filesystem::path patch_package(std::string_view id, std::string_view version) const;
  // "{id}-chained-patch.zip.part": the patch applied right after a fresh install.
  std::filesystem::path chained_patch(std::string_view id) const;
  // R/"{id}.patch_staging".
  std::filesystem::path patch_staging(std::string_view id) const;
  // "d{k}_{path}.part" for the k-th file of a per-file update (k from 1).
  std::filesystem::path delta_file(size_t position, std::string_view entry_path) const;
};

// Whether `file_name`, found in ".downloads", is a package file of game `id` (a part file, its resume
// state or that state's temporary) for a version other than `version`: such a file can never be
// resumed once the catalogue has moved on. `other_ids` are the catalogue's other games; names that
// begin with a longer id of theirs ("brakka-beta-…" beside "brakka") are theirs, not this game's.
bool is_outdated_package(std::string_view file_name, std::string_view id, std::string_view version,
                         std::span<const std::string> other_ids);

}  // namespace kivo
