#include "patcher/install/delta_update.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "common/text.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/sha256.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool is_unreserved_in_url(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The catalogue path as the path of an address: "/" and "\" (both separate folders in the install) become
// "/", every other byte outside the unreserved set is percent-encoded, so a name with a blank, "#", "?",
// "%" or non-ASCII letters asks for that very file.
std::string url_path_of(std::string_view entry_path) {
  std::string out;
  out.reserve(entry_path.size());
  for (char c : entry_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\')
      out.push_back('/');
    else if (is_unreserved_in_url(byte))
      out.push_back(c);
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

bool is_usable_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

void mark_unusable(DeltaScan& scan, const std::string& entry_path) {
  if (scan.usable) scan.first_unusable = entry_path;
  scan.usable = false;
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

// umask(2) can only be read by setting it, which would race with other threads creating files.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

bool is_program(const fs::path& file) {
  std::array<char, 4> head{};
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), head.size());
  const auto got = in.gcount();
  const std::string_view start(head.data(), static_cast<size_t>(got));
  return start.starts_with("#!") || start == "\x7f" "ELF";
}

// Gives the download the permission bits the placed file must end with, since both the rename and the
// copy carry the download's bits over: the replaced file's own (writable, as a read-only file is made
// writable to be replaced), or for a new file the execute bits a native game or script needs to start.
Status give_placed_mode(const fs::path& downloaded, const fs::path& target) {
  struct stat info {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &info) == 0)
    mode = (info.st_mode & 07777) | S_IWUSR;
  else if (is_program(downloaded))
    mode = 0755 & ~process_umask();
  else
    return {};
  if (::chmod(downloaded.c_str(), mode) != 0) return fail(LauncherError::io_errno(errno));
  return {};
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
  return fmt::format("{}/downloads/client/patch/{}", service_origin, url_path_of(entry_path));
}

Result<DeltaScan> delta_scan(const std::vector<ManifestFile>& files, const fs::path& install_folder,
                             std::string_view service_origin, const std::atomic<bool>& cancel) {
  DeltaScan scan;
  for (const auto& entry : files) {
    if (cancel.load()) return fail(LauncherError::cancelled());
    auto file = path_inside(install_folder, entry.path);
    if (!file) {
      mark_unusable(scan, entry.path);
      continue;
    }
    auto needed = needs_fetch(entry, *file, cancel);
    if (!needed) return fail(needed.error());
    if (!*needed) continue;
    std::string address = entry.url ? *entry.url : per_file_address(service_origin, entry.path);
    if (!is_usable_address(address)) {
      mark_unusable(scan, entry.path);
      continue;
    }
    scan.items.push_back({entry.size, entry.path, entry.sha256, entry.url, std::move(address)});
  }
  return scan;
}

Status replace_delta_file(const fs::path& downloaded, const fs::path& target, std::string_view expected_sha256,
                          std::string_view entry_path, const std::atomic<bool>& cancel, const Tuning& tuning,
                          const std::function<Status()>& before_placing) {
  std::error_code ec;
  (void)fs::file_size(downloaded, ec);  // an absent or unreadable download is Io before any hashing
  if (ec) return fail(LauncherError::io(ec));
  if (cancel.load()) return fail(LauncherError::cancelled());
  auto digest = sha256_file(downloaded, [&](uint64_t) { return !cancel.load(); });
  if (!digest) return fail(digest.error());
  if (!hashes_match(*digest, expected_sha256))
    return fail(LauncherError::integrity(fmt::format("Delta file '{}' hash mismatch", entry_path)));
  if (before_placing)
    if (auto ready = before_placing(); !ready) return ready;
  if (target.has_parent_path() && !fs::exists(target.parent_path(), ec)) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(placement_error(target, ec));
  }
  if (auto moded = give_placed_mode(downloaded, target); !moded) return moded;
  if (!fs::exists(fs::symlink_status(target, ec)) && rename_with_retry(downloaded, target, tuning)) return {};
  if (auto copied = copy_file_with_retry(downloaded, target, tuning); !copied)
    return fail(placement_error(target, copied.error()));
  (void)remove_file_if_present(downloaded);
  return {};
}

}  // namespace kivo
