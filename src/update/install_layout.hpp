#pragma once
// The per-user installation: every version in a folder of its own under ~/.local/lib/kivo-client/, the
// `current` link naming the one in use, and entries in ~/.local/bin that lead through `current`. Switching
// versions is one rename of a link, so a process killed at any moment leaves either the old or the new
// version current, never neither.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"

namespace kivo {

struct InstallLayout {
  std::filesystem::path root;     // ~/.local/lib/kivo-client
  std::filesystem::path bin_dir;  // ~/.local/bin

  std::filesystem::path current_link() const { return root / "current"; }
  std::filesystem::path version_dir(std::string_view version) const { return root / version; }
};

// The programs that get an entry in bin_dir when the installed version has them.
inline constexpr std::string_view kEntryPrograms[] = {"kivo-client", "kivoctl"};

InstallLayout per_user_layout(const std::filesystem::path& home);

// Why a launcher running from `running_exe` does not replace itself (system package, build tree), or
// nothing when it runs from a version folder of `layout`.
std::optional<std::string> not_replaceable_reason(const InstallLayout& layout, const std::filesystem::path& running_exe);

// The version folder `current` names, or nothing when there is no such link.
std::optional<std::string> current_version(const InstallLayout& layout);

// Whether `tree` (a version folder, or one being filled) holds the launcher: an executable regular file
// bin/kivo-client.
bool has_entry_program(const std::filesystem::path& tree);

// Moves the filled folder `staging` (under layout.root) to the version folder of `version`. A folder
// already there, an earlier install of that version, is renamed aside first and removed afterwards, so
// the version folder is never half-filled. Io, naming the folder, when a rename fails.
Status place_version(const InstallLayout& layout, const std::filesystem::path& staging, std::string_view version);

// Points `current` at `version` (which must be unpacked already), then makes every entry in bin_dir a
// link through `current`. Each link is made under a temporary name and renamed over the old one.
Status switch_current(const InstallLayout& layout, std::string_view version);

// Removes the version folders not named in `keep` (only folders whose name is a version) and what
// interrupted installs left behind (temporary links, also beside the entry programs, staging folders,
// partial downloads).
void prune_install_root(const InstallLayout& layout, const std::vector<std::string>& keep);

}  // namespace kivo
