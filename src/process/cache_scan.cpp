/*
 * Walks the cache folders a layout names and adds up the files whose names end in a listed suffix,
 * removing them on request. One CacheScan is passed through the folders, so its totals cover them
 * together. A folder that is missing adds nothing.
 */
#include "process/cache_scan.hpp"

#include <array>
#include <string_view>

#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 7> kGeneralSuffixes = {".log", ".jsonl", ".dmp", ".mdmp", ".dxvk-cache", ".tmp", ".pyc"};
// The renderer folder also holds the libraries, which must never match.
constexpr std::array<std::string_view, 4> kX64Suffixes = {".dxvk-cache", ".log", ".dmp", ".mdmp"};

template <size_t N>
bool ends_with_any(std::string_view name, const std::array<std::string_view, N>& suffixes) {
  for (auto suffix : suffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

bool matches(const fs::path& entry, bool x64_folder) {
  auto raw = entry.filename().string();
  // A name that is not valid UTF-8 becomes empty and so matches no suffix; others are lowered, as
  // the suffix lists are in lower case.
  auto name = lossy_utf8(raw) == raw ? to_lower_ascii(raw) : std::string();
  return x64_folder ? ends_with_any(name, kX64Suffixes) : ends_with_any(name, kGeneralSuffixes);
}

void scan_folder(const fs::path& folder, bool delete_files, CacheScan& scan) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const bool x64_folder = folder.filename() == "x64";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    // Kept apart from `ec`, so that trouble with one file does not end the walk.
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || !matches(entry.path(), x64_folder)) continue;
    // Read before the removal, after which there is no size to ask for.
    auto size = entry.file_size(entry_ec);
    if (entry_ec) size = 0;
    if (delete_files && !fs::remove(entry.path(), entry_ec)) continue;
    scan.files += 1;
    scan.bytes += size;
  }
}

}  // namespace

CacheScan scan_cache(const fs::path& game_folder, const GameLayout& layout, bool delete_files) {
  CacheScan scan;
  for (const auto& folder : layout.cache_folders) scan_folder(game_folder / folder, delete_files, scan);
  return scan;
}

}  // namespace kivo
