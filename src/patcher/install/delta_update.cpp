#include "patcher/install/delta_update.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool is_usable_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// Whether the installed copy of `entry` is missing or differs; Cancelled when the flag is seen.
Result<bool> needs_fetch(const ManifestFile& entry, const fs::path& file, const std::atomic<bool>& cancel) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return true;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return true;
  if (entry.size && *entry.size != size) return true;
  auto digest = sha256_file(file, [&](uint64_t) { return !cancel.load(); });
  if (!digest) {
    if (digest.error().is(ErrorKind::Cancelled)) return fail(digest.error());
    return true;
  }
  return !hashes_match(*digest, entry.sha256);
}

// Conflict for the errors that mean the game (or the permissions) holds the folder, Io for the rest.
LauncherError placement_error(const fs::path& target, const std::error_code& error) {
  if (is_retryable_file_error(error))
    return LauncherError::conflict(
        fmt::format("Could not update '{}' ({}). Close Brakka (or background voice process) and run Kivo Client as "
                    "Administrator.",
                    lossy_utf8(target.string()), error.message()));
  return LauncherError::io(error);
}

}  // namespace

std::string per_file_address(std::string_view service_origin, std::string_view entry_path) {
  while (service_origin.ends_with('/')) service_origin.remove_suffix(1);
  while (entry_path.starts_with('/')) entry_path.remove_prefix(1);
  return fmt::format("{}/downloads/client/patch/{}", service_origin, entry_path);
}

Result<DeltaScan> delta_scan(const std::vector<ManifestFile>& files, const fs::path& install_folder,
                             std::string_view service_origin, const std::atomic<bool>& cancel) {
  DeltaScan scan;
  for (const auto& entry : files) {
    if (cancel.load()) return fail(LauncherError::cancelled());
    auto file = path_inside(install_folder, entry.path);
    if (!file) {
      scan.usable = false;
      continue;
    }
    auto needed = needs_fetch(entry, *file, cancel);
    if (!needed) return fail(needed.error());
    if (!*needed) continue;
    std::string address = entry.url ? *entry.url : per_file_address(service_origin, entry.path);
    if (!is_usable_address(address)) {
      scan.usable = false;
      continue;
    }
    scan.items.push_back({entry.size, entry.path, entry.sha256, entry.url, std::move(address)});
  }
  return scan;
}

Status replace_delta_file(const fs::path& downloaded, const fs::path& target, std::string_view expected_sha256,
                          std::string_view entry_path, const std::atomic<bool>& cancel, const Tuning& tuning) {
  std::error_code ec;
  (void)fs::file_size(downloaded, ec);  // an absent or unreadable download is Io before any hashing
  if (ec) return fail(LauncherError::io(ec));
  if (cancel.load()) return fail(LauncherError::cancelled());
  auto digest = sha256_file(downloaded, [&](uint64_t) { return !cancel.load(); });
  if (!digest) return fail(digest.error());
  if (!hashes_match(*digest, expected_sha256))
    return fail(LauncherError::integrity(fmt::format("Delta file '{}' hash mismatch", entry_path)));
  if (target.has_parent_path() && !fs::exists(target.parent_path(), ec)) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(placement_error(target, ec));
  }
  if (!fs::exists(fs::symlink_status(target, ec)) && rename_with_retry(downloaded, target, tuning)) return {};
  if (auto copied = copy_file_with_retry(downloaded, target, tuning); !copied)
    return fail(placement_error(target, copied.error()));
  (void)remove_file_if_present(downloaded);
  return {};
}

}  // namespace kivo
