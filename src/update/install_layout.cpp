#include "update/install_layout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "common/kill_point.hpp"
#include "update/semantic_version.hpp"

namespace fs = std::filesystem;

namespace kivo {
namespace {

// Prefixes of the names an install uses while it works; anything with them is a leftover once no install runs.
constexpr std::string_view kLeftoverPrefixes[] = {".staging-", ".download-", ".link-"};

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Makes `link` point at `target`, replacing what is there in one rename.
Status replace_link(const fs::path& link, const fs::path& target) {
  auto temp = link.parent_path() / fmt::format(".link-{}-{}", link.filename().string(), ::getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  kill_point("update.link", link.filename().native());
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(LauncherError::io(fmt::format("cannot point {} at {}: {}", link.string(), target.string(), ec.message())));
  }
  // The rename is durable only once the folder holding it is flushed.
  if (int dir = ::open(link.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

InstallLayout per_user_layout(const fs::path& home) {
  return {home / ".local/lib/kivo-client", home / ".local/bin"};
}

std::optional<std::string> not_replaceable_reason(const InstallLayout& layout, const fs::path& running_exe) {
  std::error_code ec;
  auto exe = fs::weakly_canonical(running_exe, ec);
  if (ec) exe = running_exe;
  auto root = fs::weakly_canonical(layout.root, ec);
  if (ec) root = layout.root;
  if (is_inside(exe, root)) return std::nullopt;
  for (const char* system_prefix : {"/usr", "/opt", "/app", "/snap"})
    if (is_inside(exe, system_prefix))
      return fmt::format("Kivo Client was installed in {} by the system's package manager, which updates it",
                         exe.parent_path().string());
  return fmt::format("Kivo Client runs from {}, not from a per-user install in {}, so it does not replace itself",
                     exe.parent_path().string(), layout.root.string());
}

std::optional<std::string> current_version(const InstallLayout& layout) {
  std::error_code ec;
  auto target = fs::read_symlink(layout.current_link(), ec);
  if (ec || target.empty()) return std::nullopt;
  return target.filename().string();
}

bool has_entry_program(const fs::path& tree) {
  std::error_code ec;
  auto st = fs::symlink_status(tree / "bin" / "kivo-client", ec);
  return !ec && st.type() == fs::file_type::regular && (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

Status place_version(const InstallLayout& layout, const fs::path& staging, std::string_view version) {
  auto target = layout.version_dir(version);
  auto aside = fs::path(staging.string() + "-old");
  std::error_code ec;
  std::error_code absent;
  if (fs::exists(fs::symlink_status(target, absent))) fs::rename(target, aside, ec);
  if (!ec) fs::rename(staging, target, ec);
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  if (ec) return fail(LauncherError::io(fmt::format("cannot move {} into place: {}", target.string(), ec.message())));
  return {};
}

Status switch_current(const InstallLayout& layout, std::string_view version) {
  // Relative, so that the install keeps working when the home folder moves.
  if (auto s = replace_link(layout.current_link(), fs::path(version)); !s) return s;
  std::error_code ec;
  fs::create_directories(layout.bin_dir, ec);
  if (ec) return fail(LauncherError::io(fmt::format("cannot create {}: {}", layout.bin_dir.string(), ec.message())));
  for (auto program : kEntryPrograms) {
    auto through_current = layout.current_link() / "bin" / program;
    if (!fs::exists(layout.version_dir(version) / "bin" / program)) continue;
    if (auto s = replace_link(layout.bin_dir / program, through_current); !s) return s;
  }
  return {};
}

void prune_install_root(const InstallLayout& layout, const std::vector<std::string>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(layout.root, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    bool leftover = std::any_of(std::begin(kLeftoverPrefixes), std::end(kLeftoverPrefixes),
                                [&](std::string_view prefix) { return name.starts_with(prefix); });
    bool old_version = SemanticVersion::parse(name) && std::find(keep.begin(), keep.end(), name) == keep.end() &&
                       it->is_directory() && !it->is_symlink();
    if (!leftover && !old_version) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  // The entry links' temporary names lie in the bin folder, which other programs share: only ours go.
  for (fs::directory_iterator it(layout.bin_dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (std::none_of(std::begin(kEntryPrograms), std::end(kEntryPrograms),
                     [&](std::string_view program) { return name.starts_with(fmt::format(".link-{}-", program)); }))
      continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace kivo
