/*
 * Installs and switches versions with single renames inside the install root. place_version moves
 * a filled staging folder to its version name, switch_current then repoints `current` and adds the
 * links in bin_dir, and pruning comes last, sparing what the caller lists and what running
 * programs use. Temporary names share fixed prefixes, so whatever an interrupted run leaves can be
 * recognised by name alone and deleted. Most queries report a filesystem error as "nothing" or
 * false, while the steps that change the layout return an Io error.
 */
#include "update/install_layout.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <functional>

#include "common/kill_point.hpp"
#include "update/semantic_version.hpp"

namespace fs = std::filesystem;

namespace kivo {
namespace {

// Prefixes of the names an install uses while it works; anything with them is a leftover once no install runs.
constexpr std::string_view kLeftoverPrefixes[] = {".staging-", ".download-", ".link-"};

// Purely textual, so callers resolve links first. "/usr/bin/x" against "/usr" gives "bin/x" and is
// inside; "/usrlocal/x" gives "../usrlocal/x" and is not. The folder itself gives "." and does not
// count, nor does a mix of absolute and relative paths, which gives an empty result.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A rename or a new entry is durable only once the folder holding it is flushed.
void sync_folder(const fs::path& folder) {
  // Best effort: a folder that cannot be opened or flushed does not turn a finished rename into an
  // error.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Makes `link` point at `target`, replacing what is there in one rename.
Status replace_link(const fs::path& link, const fs::path& target) {
  // The temporary link sits beside the final one because a rename is atomic only within one
  // filesystem. For `current` and process 4242 it is ".link-current-4242", which is_leftover
  // matches if the process dies before the rename.
  auto temp = link.parent_path() / fmt::format(".link-{}-{}", link.filename().string(), ::getpid());
  std::error_code ec;
  // create_symlink fails on an existing name, so a link left by an earlier process with the same
  // id has to go first.
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  kill_point("update.link", link.filename().native());
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(LauncherError::io(fmt::format("cannot point {} at {}: {}", link.string(), target.string(), ec.message())));
  }
  sync_folder(link.parent_path());
  return {};
}

// Visits the entries of the install root that `remove` selects, and removes them.
void remove_from_root(const InstallLayout& layout, const std::function<bool(const fs::directory_entry&)>& remove) {
  // A failed removal is ignored so that one stubborn entry does not keep the others from being
  // removed. remove_all deletes a symbolic link itself and never what it points at.
  std::error_code ec;
  for (fs::directory_iterator it(layout.root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!remove(*it)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

bool is_leftover(const fs::directory_entry& entry) {
  auto name = entry.path().filename().string();
  return std::any_of(std::begin(kLeftoverPrefixes), std::end(kLeftoverPrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

InstallLayout per_user_layout(const fs::path& home) {
  return {home / ".local/lib/kivo-client", home / ".local/bin"};
}

// Both paths are resolved because the program is normally started through bin_dir and `current`;
// only the resolved path shows the version folder. A path that cannot be resolved is compared as
// given. The install root is tested before the system prefixes, so a home folder under /opt still
// counts as a per-user install.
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

// Only the link text is read; the folder it names need not exist. Both "1.4.0" and
// "/some/where/1.4.0" yield "1.4.0".
std::optional<std::string> current_version(const InstallLayout& layout) {
  std::error_code ec;
  auto target = fs::read_symlink(layout.current_link(), ec);
  if (ec || target.empty()) return std::nullopt;
  return target.filename().string();
}

bool has_entry_program(const fs::path& tree) {
  std::error_code ec;
  // The link is not followed, so a symbolic link in the program's place does not pass as the
  // launcher.
  auto st = fs::symlink_status(tree / "bin" / "kivo-client", ec);
  return !ec && st.type() == fs::file_type::regular && (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

Result<bool> place_version(const InstallLayout& layout, const fs::path& staging, std::string_view version) {
  auto target = layout.version_dir(version);
  std::error_code absent;
  // Looks at the name itself, so even a dangling link counts as existing and selects the exchange
  // below.
  bool exists = fs::exists(fs::symlink_status(target, absent));
  if (exists && has_entry_program(target)) return false;
  kill_point("update.place");
  // RENAME_EXCHANGE needs both names to exist and leaves no moment without a version folder;
  // RENAME_NOREPLACE fails rather than overwrite something that appeared after the check. Both
  // need `staging` on the same filesystem as the target.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
    return fail(LauncherError::io(fmt::format("cannot move {} into place", target.string()), errno));
  sync_folder(layout.root);
  return true;
}

// `current` moves first, since the entries in bin_dir lead through it. An error in a later step is
// therefore returned with `current` already naming the new version.
Result<std::vector<fs::path>> switch_current(const InstallLayout& layout, std::string_view version) {
  // Relative, so that the install keeps working when the home folder moves.
  if (auto s = replace_link(layout.current_link(), fs::path(version)); !s) return fail(s.error());
  std::error_code ec;
  fs::create_directories(layout.bin_dir, ec);
  if (ec) return fail(LauncherError::io(fmt::format("cannot create {}: {}", layout.bin_dir.string(), ec.message())));
  std::vector<fs::path> left;
  for (auto program : kEntryPrograms) {
    if (!fs::exists(layout.version_dir(version) / "bin" / program, ec)) continue;
    auto entry = layout.bin_dir / program;
    auto through_current = layout.current_link() / "bin" / program;
    // An entry that already leads through `current` follows every switch by itself, so it is
    // neither remade nor reported.
    if (fs::read_symlink(entry, ec) == through_current) continue;
    kill_point("update.link", program);
    // Made only where nothing is: an entry that is there already is the user's own, or another install's.
    if (::symlink(through_current.c_str(), entry.c_str()) == 0) continue;
    if (errno != EEXIST) return fail(LauncherError::io(fmt::format("cannot create {}", entry.string()), errno));
    left.push_back(entry);
  }
  sync_folder(layout.bin_dir);
  return left;
}

// /proc shows the resolved path of each executable, so the root is resolved too before comparing.
// With the root at /home/u/.local/lib/kivo-client, a program at 1.4.0/bin/kivo-client below it
// adds "1.4.0", the first part of its relative path.
std::set<std::string> versions_in_use(const InstallLayout& layout) {
  std::set<std::string> in_use;
  std::error_code ec;
  auto root = fs::weakly_canonical(layout.root, ec);
  if (ec) return in_use;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code unreadable;  // another user's process, or one that has just ended
    auto exe = fs::read_symlink(it->path() / "exe", unreadable);
    if (unreadable) continue;
    if (is_inside(exe, root)) in_use.insert(exe.lexically_relative(root).begin()->string());
  }
  return in_use;
}

void remove_install_leftovers(const InstallLayout& layout) { remove_from_root(layout, is_leftover); }

// `current` is not consulted here, so the caller must list its version in `keep`; otherwise that
// folder survives only while a program runs from it. The set of running versions is taken once,
// before anything is removed.
void prune_install_root(const InstallLayout& layout, const std::vector<std::string>& keep) {
  auto in_use = versions_in_use(layout);
  remove_from_root(layout, [&](const fs::directory_entry& entry) {
    auto name = entry.path().filename().string();
    // is_directory follows links, hence the separate is_symlink test: a link to a folder, such as
    // `current`, is never taken for an old version.
    bool old_version = SemanticVersion::parse(name) && std::find(keep.begin(), keep.end(), name) == keep.end() &&
                       !in_use.contains(name) && entry.is_directory() && !entry.is_symlink();
    return old_version || is_leftover(entry);
  });
}

}  // namespace kivo
