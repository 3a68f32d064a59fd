/*
 * Installs an unpacked release tree for one user, and removes such an install again.
 * run_user_install_flag picks the command from the arguments, works out the places from the
 * environment and prints the outcome through run_install or run_uninstall; install_user and
 * uninstall_user do the work, each under the InstallLock. What ties the two together is the owned
 * list on disk, which records the outside files with their digests and the folders that had to be
 * made. An install writes it before placing anything and again at the end; an uninstall deletes
 * listed files only when their content still matches a recorded digest.
 */
#include "update/user_install.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <set>

#include "common/file_io.hpp"
#include "patcher/verify/sha256.hpp"
#include "update/install_lock.hpp"
#include "update/self_update.hpp"
#include "update/tree_links.hpp"

namespace fs = std::filesystem;

namespace kivo {
namespace {

// The owned list, read back: files with the digests of what the install wrote there, and folders.
struct OwnedPaths {
  // A path can have several digests: while an install replaces a file, both the old and the new
  // content count as its own.
  std::map<std::string, std::set<std::string>> files;
  std::set<std::string> folders;  // without the trailing "/"
};

// A file the install places outside its root.
struct OutsideFile {
  fs::path target;
  std::string bytes;
  // Empty until outside_files has gathered every file and fills it in.
  std::string digest;
};

LauncherError io_failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return LauncherError::io(fmt::format("cannot {} {}: {}", what, path.string(), ec.message()));
}

std::string digest_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return hash.finish_hex();
}

// Resolves links in the part of the path that exists, so that two spellings of one folder compare
// equal; a path that cannot be resolved is compared as written.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// Only absolute paths without "..": the list is read back to delete what it names.
bool is_safe_owned_path(std::string_view line) {
  fs::path path(line);
  return path.is_absolute() && path.lexically_normal() == path &&
         std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// A missing list reads as an empty one, but any other read error is passed on. Each line is either
// a folder ending in "/" or a file, a tab and a digest; a line that fits neither form, or whose
// path is refused, is skipped.
Result<OwnedPaths> read_owned(const fs::path& list) {
  OwnedPaths owned;
  auto text = read_small_file(list);
  if (!text) {
    if (is_missing_file(text.error())) return owned;
    return fail(text.error());
  }
  for (size_t start = 0; start < text->size();) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    auto line = std::string_view(*text).substr(start, end - start);
    start = end + 1;
    auto tab = line.find('\t');
    auto path = line.substr(0, tab);
    // A line holding only "/" is left with an empty path, which is not absolute, so the root
    // folder can never become an owned one.
    if (path.ends_with('/') && tab == std::string_view::npos && is_safe_owned_path(path.substr(0, path.size() - 1)))
      owned.folders.emplace(path.substr(0, path.size() - 1));
    else if (tab != std::string_view::npos && is_safe_owned_path(path))
      owned.files[std::string(path)].emplace(line.substr(tab + 1));
  }
  return owned;
}

Status write_owned(const fs::path& list, const OwnedPaths& owned) {
  std::string text;
  for (const auto& folder : owned.folders) text += folder + "/\n";
  // A file with two digests takes two lines, which read_owned gathers into one set again.
  for (const auto& [file, digests] : owned.files)
    for (const auto& digest : digests) text += file + "\t" + digest + "\n";
  return replace_file_atomically(list, list.parent_path() / ".installed-files.new", text);
}

// The folders that creating `folder` would make, down from the first one that exists.
void add_missing_folders(fs::path folder, OwnedPaths& owned) {
  std::error_code ec;
  // Must run before the folders are created, or they would look like the user's own. With only
  // /home/u present, /home/u/.local/bin adds itself and /home/u/.local. The link itself is looked
  // at, so even a dangling link counts as existing and ends the climb.
  while (!folder.empty() && folder != folder.root_path() && !fs::exists(fs::symlink_status(folder, ec))) {
    owned.folders.insert(folder.string());
    folder = folder.parent_path();
  }
}

// Whether the install may write `file`: nothing is there, or what it wrote there last time still is.
bool is_free_or_ours(const OutsideFile& file, const OwnedPaths& owned) {
  std::error_code ec;
  auto type = fs::symlink_status(file.target, ec).type();
  if (type == fs::file_type::not_found) return true;
  // A link or a folder at the target is never ours, whatever it leads to, since the install writes
  // regular files.
  if (type != fs::file_type::regular) return false;
  auto recorded = owned.files.find(file.target.string());
  if (recorded == owned.files.end()) return false;
  // A file that cannot be read counts as not ours and is left alone.
  auto bytes = read_file(file.target);
  return bytes && recorded->second.contains(digest_of(*bytes));
}

// The Exec key's quoting: the path in double quotes with `"`, `` ` ``, `$` and `\` escaped, then every
// backslash doubled once more by the string escape of the entry format.
Result<std::string> exec_quoted(const fs::path& program) {
  auto text = program.string();
  // A line break in the path would end the Exec line and let the rest be read as further keys.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return fail(LauncherError::validation(fmt::format("{} holds a control character, which a desktop entry cannot name", text)));
  std::string quoted = "\"";
  for (char c : text) {
    // These literals are two and three backslashes. "$" therefore comes out as two backslashes and
    // "$", and a backslash as four: the entry format's string escape halves them, and the Exec
    // quoting then removes the one that remains.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    quoted += c;
  }
  return quoted + "\"";
}

// The packaged entry starts `kivo-client` from PATH; the per-user one names ~/.local/bin/kivo-client,
// which a session started before ~/.local/bin existed does not have on its PATH.
Result<std::string> per_user_desktop_entry(std::string_view packaged, const fs::path& entry_program) {
  auto program = exec_quoted(entry_program);
  if (!program) return fail(program.error());
  std::string out;
  for (size_t start = 0; start < packaged.size();) {
    auto end = packaged.find('\n', start);
    auto line = packaged.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only the program, up to the first space, is replaced, so "Exec=kivo-client %U" keeps its "
    // %U". Every line that starts this way is rewritten.
    if (line.starts_with("Exec=")) {
      auto arguments = line.find(' ');
      out += "Exec=" + *program + std::string(arguments == std::string_view::npos ? "" : line.substr(arguments));
    } else {
      out += line;
    }
    out += '\n';
    // Text that ends in a line break leaves the loop by its condition and gains no empty line; a
    // last line without one is given it.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Status require_release_tree(const fs::path& source, const fs::path& version_dir, std::string_view version) {
  auto expected_name = fmt::format("kivo-client-{}", version);
  // The folder name has to match the version, except when the copy already runs from its installed
  // version folder. Both paths arrive here resolved, which makes the comparison meaningful.
  if (source.filename() != expected_name && source != version_dir)
    return fail(LauncherError::validation(fmt::format(
        "--install-user installs an unpacked release archive (a folder {}/ holding bin/kivo-client); this copy runs from {}",
        expected_name, (source / "bin").string())));
  if (!has_entry_program(source))
    return fail(LauncherError::validation(fmt::format("{} has no executable bin/kivo-client", source.string())));
  // The same rule as for an update's archive: a link leading out could make the install copy, or later
  // serve, a file from anywhere.
  if (auto problem = tree_link_problem(source, source))
    return fail(LauncherError::validation(fmt::format("--install-user refused: {}", *problem)));
  return {};
}

// The desktop entry and the icons of the release tree, with what each is to hold.
Result<std::vector<OutsideFile>> outside_files(const UserInstallPlaces& places, const fs::path& tree) {
  // The whole content is read into memory before the install changes anything, so an unreadable
  // entry or icon fails it with nothing placed.
  auto packaged_entry = read_file(tree / "share/applications/com.kivo.client.desktop");
  if (!packaged_entry) return fail(packaged_entry.error());
  auto desktop_entry = per_user_desktop_entry(*packaged_entry, places.layout.bin_dir / "kivo-client");
  if (!desktop_entry) return fail(desktop_entry.error());
  std::vector<OutsideFile> files{{places.desktop_entry(), std::move(*desktop_entry), {}}};
  auto icons = tree / "share/icons";
  std::error_code ec;
  std::vector<fs::path> found;
  if (fs::exists(icons, ec))
    for (fs::recursive_directory_iterator it(icons, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) found.push_back(it->path().lexically_relative(icons));
  if (ec) return fail(io_failure("read", icons, ec));
  std::sort(found.begin(), found.end());
  for (const auto& icon : found) {
    auto bytes = read_file(icons / icon);
    if (!bytes) return fail(bytes.error());
    files.push_back({places.data_home / "icons" / icon, std::move(*bytes), {}});
  }
  // Hashes the desktop entry as rewritten, not as packaged, because later comparisons are made
  // with the file on disk.
  for (auto& file : files) file.digest = digest_of(file.bytes);
  return files;
}

// Copies the tree into a staging folder beside the version folder and moves it into place. True when
// the version folder was there already, whole, and is kept as it was.
Result<bool> copy_version(const InstallLayout& layout, const fs::path& source, std::string_view version) {
  auto staging = layout.root / fmt::format(".staging-{}-{}", version, ::getpid());
  std::error_code ec;
  // A folder of this name can remain from a stopped process that had the same id; copying into it
  // would mix two trees.
  fs::remove_all(staging, ec);
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  Result<bool> placed = ec ? fail(io_failure("copy", source, ec)) : place_version(layout, staging, version);
  // A separate error code keeps a failed clean-up from hiding the result of the copy or the move.
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (!placed) return fail(placed.error());
  // place_version's answer is turned round: a folder it did not place is one that was kept.
  return !*placed;
}

Status place_file(const OutsideFile& file) {
  std::error_code ec;
  fs::create_directories(file.target.parent_path(), ec);
  if (ec) return fail(io_failure("create", file.target.parent_path(), ec));
  return replace_file_atomically(file.target, file.target.parent_path() / fmt::format(".{}.new", file.target.filename().string()),
                                 file.bytes);
}

void print_failure(const char* doing, const LauncherError& error) {
  std::fprintf(stderr, "error while %s Kivo Client: %s\n", doing, error.message().c_str());
}

void print_left(const std::vector<fs::path>& left, std::string_view why) {
  for (const auto& path : left) std::printf("left %s as it is: %s\n", path.c_str(), std::string(why).c_str());
}

int run_install(const UserInstallPlaces& places) {
  std::error_code ec;
  // The kernel gives the program's real path even when it was started through a link, so going up
  // twice from TREE/bin/kivo-client yields TREE.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    print_failure("installing", io_failure("locate", "the running program", ec));
    return 1;
  }
  auto outcome = install_user(places, exe.parent_path().parent_path(), kLauncherVersion);
  if (!outcome) {
    print_failure("installing", outcome.error());
    return 1;
  }
  auto version = std::string(kLauncherVersion);
  auto folder = places.layout.version_dir(kLauncherVersion);
  if (outcome->version_kept)
    std::printf("Kivo Client %s was installed in %s already; that copy is kept as it is\n", version.c_str(), folder.c_str());
  else
    std::printf("Kivo Client %s is installed in %s\n", version.c_str(), folder.c_str());
  print_left(outcome->left, "it is not a file this install put there");
  std::printf("Start it from the applications menu or with %s\n", outcome->entry.c_str());
  return 0;
}

int run_uninstall(const UserInstallPlaces& places) {
  auto outcome = uninstall_user(places);
  if (!outcome) {
    print_failure("uninstalling", outcome.error());
    return 1;
  }
  // When the root exists, a successful uninstall lists at least the root itself, so an empty list
  // means there was no install.
  if (outcome->removed.empty()) std::printf("Kivo Client has no per-user install in %s\n", places.layout.root.c_str());
  for (const auto& path : outcome->removed) std::printf("removed %s\n", path.c_str());
  print_left(outcome->left, "it was changed after the install put it there");
  return 0;
}

}  // namespace

UserInstallPlaces user_install_places(const fs::path& home, std::string_view xdg_data_home) {
  // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
  fs::path data_home = fs::path(xdg_data_home).is_absolute() ? fs::path(xdg_data_home) : home / ".local/share";
  return {per_user_layout(home), data_home};
}

Result<UserInstallOutcome> install_user(const UserInstallPlaces& places, const fs::path& source, std::string_view version) {
  const auto& layout = places.layout;
  auto tree = canonical_or_same(source);
  // When the program runs from the installed version folder there is nothing to copy; the links
  // and outside files are still renewed.
  bool in_place = tree == canonical_or_same(layout.version_dir(version));
  if (auto s = require_release_tree(tree, canonical_or_same(layout.version_dir(version)), version); !s) return fail(s.error());
  auto files = outside_files(places, tree);
  if (!files) return fail(files.error());
  OwnedPaths root_folders;  // the folders taking the lock creates
  // Noted before the lock is taken, because taking it creates the root and these folders would
  // then seem to have been there already. The root itself is not listed, since an uninstall
  // removes it whole.
  add_missing_folders(layout.root.parent_path(), root_folders);
  auto lock = InstallLock::take(layout.root);
  if (!lock) return fail(lock.error());
  // Done only under the lock: without it, this could delete what another running installer is
  // still using.
  remove_install_leftovers(layout);

  // The list names everything before anything is placed, so that an install stopped half-way is still
  // removed whole; an earlier install's lines stay, as its folders may have been created by it.
  auto owned = read_owned(places.owned_list());
  if (!owned) return fail(owned.error());
  owned->folders.merge(root_folders.folders);
  UserInstallOutcome outcome{layout.bin_dir / "kivo-client", false, {}};
  std::vector<const OutsideFile*> writes;
  for (const auto& file : *files) {
    // A foreign file does not stop the install; it is reported as left and gets neither a write
    // nor a new digest.
    if (!is_free_or_ours(file, *owned)) {
      outcome.left.push_back(file.target);
      continue;
    }
    writes.push_back(&file);
    add_missing_folders(file.target.parent_path(), *owned);
    // Adds the new digest beside the old one. If the file holds A and the install brings B, the
    // list names both, so a stop before or after the replacement still leaves a file that
    // uninstall_user recognises.
    owned->files[file.target.string()].insert(file.digest);
  }
  add_missing_folders(layout.bin_dir, *owned);
  if (auto s = write_owned(places.owned_list(), *owned); !s) return fail(s.error());

  if (!in_place) {
    auto kept = copy_version(layout, tree, version);
    if (!kept) return fail(kept.error());
    outcome.version_kept = *kept;
  }
  // Comes after the copy, so that the link is switched only once the version folder is in place.
  auto left_entries = switch_current(layout, version);
  if (!left_entries) return fail(left_entries.error());
  outcome.left.insert(outcome.left.begin(), left_entries->begin(), left_entries->end());
  for (const auto* file : writes) {
    if (auto s = place_file(*file); !s) return fail(s.error());
    // Now that the new content is in place the earlier digests are dropped; the list on disk
    // follows only with the final write, so a failure in this loop leaves the wider list there.
    owned->files[file->target.string()] = {file->digest};
  }
  if (auto s = write_owned(places.owned_list(), *owned); !s) return fail(s.error());
  return outcome;
}

Result<UserUninstallOutcome> uninstall_user(const UserInstallPlaces& places) {
  const auto& layout = places.layout;
  UserUninstallOutcome outcome;
  std::error_code ec;
  // Returns before taking the lock, which would create the root just to remove it again.
  if (!fs::exists(fs::symlink_status(layout.root, ec))) return outcome;
  auto lock = InstallLock::take(layout.root);
  if (!lock) return fail(lock.error());
  auto owned = read_owned(places.owned_list());
  if (!owned) return fail(owned.error());
  // Entries that lead elsewhere are another install's, or the user's own.
  for (auto program : kEntryPrograms) {
    auto entry = layout.bin_dir / program;
    // For a missing entry or a regular file read_symlink gives an empty path, which never matches,
    // so such an entry stays and is not reported.
    if (fs::read_symlink(entry, ec) == layout.current_link() / "bin" / program && fs::remove(entry, ec))
      outcome.removed.push_back(entry);
  }
  for (const auto& [file, digests] : owned->files) {
    // A listed file that is gone, or has become a link or folder, is passed over without being
    // reported.
    if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
    auto bytes = read_file(file);
    // Changed content, an unreadable file and a failed removal all end in the left list.
    if (bytes && digests.contains(digest_of(*bytes)) && fs::remove(file, ec))
      outcome.removed.emplace_back(file);
    else
      outcome.left.emplace_back(file);
  }
  fs::remove_all(layout.root, ec);
  if (ec) return fail(io_failure("remove", layout.root, ec));
  outcome.removed.push_back(layout.root);
  // Deepest first; a folder that holds anything the install did not put there stays.
  std::vector<fs::path> folders(owned->folders.begin(), owned->folders.end());
  // Counts path elements: /home/u/.local/share has 5 and its icons folder 6, so icons goes first.
  // A parent can be removed only once it is empty.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  // fs::remove fails on a folder that is not empty, and that failure is what keeps folders with
  // other content; it is not treated as an error.
  for (const auto& folder : folders)
    if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::remove(folder, ec)) outcome.removed.push_back(folder);
  return outcome;
}

std::optional<int> run_user_install_flag(int argc, char** argv) {
  // The first of the two flags decides and other arguments are ignored. Nothing is returned when
  // neither is present; otherwise the value is the exit code.
  auto flag = std::find_if(argv + 1, argv + argc, [](const char* arg) {
    return std::strcmp(arg, "--install-user") == 0 || std::strcmp(arg, "--uninstall-user") == 0;
  });
  if (flag == argv + argc) return std::nullopt;
  bool install = std::strcmp(*flag, "--install-user") == 0;
  const char* home = std::getenv("HOME");
  // An empty HOME is refused like a missing one, since the places built from it would be relative
  // to the working folder.
  if (!home || !*home) {
    print_failure(install ? "installing" : "uninstalling", LauncherError::validation("HOME is not set"));
    return 1;
  }
  const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
  auto places = user_install_places(home, xdg_data_home ? xdg_data_home : "");
  return install ? run_install(places) : run_uninstall(places);
}

}  // namespace kivo
