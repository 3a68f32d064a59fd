#include "update/user_install.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <set>

#include "common/file_io.hpp"
#include "update/self_update.hpp"

namespace fs = std::filesystem;

namespace kivo {
namespace {

using OwnedPaths = std::set<std::string>;

LauncherError io_failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return LauncherError::io(fmt::format("cannot {} {}: {}", what, path.string(), ec.message()));
}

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

Result<OwnedPaths> read_owned(const fs::path& list) {
  OwnedPaths owned;
  auto text = read_file(list);
  if (!text) {
    if (text.error().os_errno() == ENOENT) return owned;
    return fail(text.error());
  }
  for (size_t start = 0; start < text->size();) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    auto line = std::string_view(*text).substr(start, end - start);
    if (!line.empty() && is_safe_owned_path(line)) owned.emplace(line);
    start = end + 1;
  }
  return owned;
}

// The folders that creating `folder` would make, down from the first one that exists.
void add_missing_folders(fs::path folder, OwnedPaths& owned) {
  std::error_code ec;
  while (!folder.empty() && folder != folder.root_path() && !fs::exists(fs::symlink_status(folder, ec))) {
    owned.insert(folder.string() + "/");
    folder = folder.parent_path();
  }
}

// The Exec key's quoting: the path in double quotes with `"`, `` ` ``, `$` and `\` escaped, then every
// backslash doubled once more by the string escape of the entry format.
Result<std::string> exec_quoted(const fs::path& program) {
  auto text = program.string();
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return fail(LauncherError::validation(fmt::format("{} holds a control character, which a desktop entry cannot name", text)));
  std::string quoted = "\"";
  for (char c : text) {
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
    if (line.starts_with("Exec=")) {
      auto arguments = line.find(' ');
      out += "Exec=" + *program + std::string(arguments == std::string_view::npos ? "" : line.substr(arguments));
    } else {
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Status require_release_tree(const fs::path& source, const fs::path& version_dir, std::string_view version) {
  auto expected_name = fmt::format("kivo-client-{}", version);
  if (source.filename() != expected_name && source != version_dir)
    return fail(LauncherError::validation(fmt::format(
        "--install-user installs an unpacked release archive (a folder {}/ holding bin/kivo-client); this copy runs from {}",
        expected_name, (source / "bin").string())));
  if (!has_entry_program(source))
    return fail(LauncherError::validation(fmt::format("{} has no executable bin/kivo-client", source.string())));
  return {};
}

// The icon files of the release tree, by their path under share/icons.
Result<std::vector<fs::path>> icon_files(const fs::path& icons) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::exists(icons, ec)) return found;
  for (fs::recursive_directory_iterator it(icons, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) found.push_back(it->path().lexically_relative(icons));
  if (ec) return fail(io_failure("read", icons, ec));
  std::sort(found.begin(), found.end());
  return found;
}

// Copies the tree into a staging folder beside the version folder and renames it into place; a version
// folder already there is moved aside first, so `current` never names a half-copied tree.
Status copy_version(const InstallLayout& layout, const fs::path& source, std::string_view version) {
  auto staging = layout.root / fmt::format(".staging-{}-{}", version, ::getpid());
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  Status status = ec ? fail(io_failure("copy", source, ec)) : place_version(layout, staging, version);
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  return status;
}

Status place_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(io_failure("create", target.parent_path(), ec));
  return replace_file_atomically(target, target.parent_path() / fmt::format(".{}.new", target.filename().string()), bytes);
}

void print_failure(const char* doing, const LauncherError& error) {
  std::fprintf(stderr, "error while %s Kivo Client: %s\n", doing, error.message().c_str());
}

}  // namespace

UserInstallPlaces user_install_places(const fs::path& home, std::string_view xdg_data_home) {
  fs::path data_home = fs::path(xdg_data_home).is_absolute() ? fs::path(xdg_data_home) : home / ".local/share";
  return {per_user_layout(home), data_home};
}

Result<fs::path> install_user(const UserInstallPlaces& places, const fs::path& source, std::string_view version) {
  const auto& layout = places.layout;
  auto tree = canonical_or_same(source);
  auto version_dir = layout.version_dir(version);
  bool in_place = tree == canonical_or_same(version_dir);
  if (auto s = require_release_tree(tree, canonical_or_same(version_dir), version); !s) return fail(s.error());
  auto icons = icon_files(tree / "share/icons");
  if (!icons) return fail(icons.error());
  auto packaged_entry = read_file(tree / "share/applications/com.kivo.client.desktop");
  if (!packaged_entry) return fail(packaged_entry.error());
  auto entry_program = layout.bin_dir / "kivo-client";
  auto desktop_entry = per_user_desktop_entry(*packaged_entry, entry_program);
  if (!desktop_entry) return fail(desktop_entry.error());

  // The list is complete before anything is placed, so that an install stopped half-way is still removed
  // whole; an earlier install's list is kept, as its folders may have been created by it.
  auto owned = read_owned(places.owned_list());
  if (!owned) return fail(owned.error());
  add_missing_folders(layout.root.parent_path(), *owned);
  add_missing_folders(layout.bin_dir, *owned);
  add_missing_folders(places.desktop_entry().parent_path(), *owned);
  owned->insert(places.desktop_entry().string());
  for (const auto& icon : *icons) {
    add_missing_folders((places.data_home / "icons" / icon).parent_path(), *owned);
    owned->insert((places.data_home / "icons" / icon).string());
  }
  std::error_code ec;
  fs::create_directories(layout.root, ec);
  if (ec) return fail(io_failure("create", layout.root, ec));
  std::string list;
  for (const auto& path : *owned) list += path + "\n";
  if (auto s = replace_file_atomically(places.owned_list(), layout.root / ".installed-files.new", list); !s) return fail(s.error());

  if (!in_place)
    if (auto s = copy_version(layout, tree, version); !s) return fail(s.error());
  if (auto s = switch_current(layout, version); !s) return fail(s.error());
  if (auto s = place_file(places.desktop_entry(), *desktop_entry); !s) return fail(s.error());
  for (const auto& icon : *icons) {
    auto bytes = read_file(version_dir / "share/icons" / icon);
    if (!bytes) return fail(bytes.error());
    if (auto s = place_file(places.data_home / "icons" / icon, *bytes); !s) return fail(s.error());
  }
  return entry_program;
}

Result<std::vector<fs::path>> uninstall_user(const UserInstallPlaces& places) {
  const auto& layout = places.layout;
  auto owned = read_owned(places.owned_list());
  if (!owned) return fail(owned.error());
  std::vector<fs::path> removed;
  std::error_code ec;
  // Entries that lead elsewhere are another install's, or the user's own.
  for (auto program : kEntryPrograms) {
    auto entry = layout.bin_dir / program;
    if (fs::read_symlink(entry, ec) == layout.current_link() / "bin" / program && fs::remove(entry, ec))
      removed.push_back(entry);
  }
  std::vector<fs::path> folders;
  for (const auto& line : *owned) {
    if (line.ends_with('/')) {
      folders.emplace_back(line.substr(0, line.size() - 1));
      continue;
    }
    auto type = fs::symlink_status(line, ec).type();
    if ((type == fs::file_type::regular || type == fs::file_type::symlink) && fs::remove(line, ec)) removed.emplace_back(line);
  }
  if (fs::exists(fs::symlink_status(layout.root, ec))) {
    fs::remove_all(layout.root, ec);
    if (ec) return fail(io_failure("remove", layout.root, ec));
    removed.push_back(layout.root);
  }
  // Deepest first; a folder that holds anything the install did not put there stays.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& folder : folders)
    if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::remove(folder, ec)) removed.push_back(folder);
  return removed;
}

std::optional<int> run_user_install_flag(int argc, char** argv) {
  auto flag = std::find_if(argv + 1, argv + argc, [](const char* arg) {
    return std::strcmp(arg, "--install-user") == 0 || std::strcmp(arg, "--uninstall-user") == 0;
  });
  if (flag == argv + argc) return std::nullopt;
  bool install = std::strcmp(*flag, "--install-user") == 0;
  const char* doing = install ? "installing" : "uninstalling";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    print_failure(doing, LauncherError::validation("HOME is not set"));
    return 1;
  }
  const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
  auto places = user_install_places(home, xdg_data_home ? xdg_data_home : "");
  if (install) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      print_failure(doing, io_failure("locate", "the running program", ec));
      return 1;
    }
    auto entry = install_user(places, exe.parent_path().parent_path(), kLauncherVersion);
    if (!entry) {
      print_failure(doing, entry.error());
      return 1;
    }
    std::printf("Kivo Client %s is installed in %s\nStart it from the applications menu or with %s\n",
                std::string(kLauncherVersion).c_str(), places.layout.version_dir(kLauncherVersion).c_str(), entry->c_str());
    return 0;
  }
  auto removed = uninstall_user(places);
  if (!removed) {
    print_failure(doing, removed.error());
    return 1;
  }
  if (removed->empty()) std::printf("Kivo Client has no per-user install in %s\n", places.layout.root.c_str());
  for (const auto& path : *removed) std::printf("removed %s\n", path.c_str());
  return 0;
}

}  // namespace kivo
