#pragma once
// The per-user installation: every version in a folder of its own under ~/.local/lib/kivo-client/, the
// `current` link naming the one in use, and entries in ~/.local/bin that lead through `current`. A
// version folder, once placed, is never changed or moved while `current` names it or a program runs from
// it; switching versions is one rename of the `current` link. So a process killed at any moment, or a
// rename that fails, leaves `current` naming a whole version, the old one or the new one.
//
// Thread contract: the functions that change the layout are called under the InstallLock.
#include <filesystem>
#include <optional>
#include <set>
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

// Moves the filled folder `staging` (under layout.root) to the version folder of `version`. A version
// folder there already that holds the launcher is kept as it is (it may be current, or in use), and
// false is returned: the caller removes `staging`. One that does not (damaged) is swapped with `staging`
// in one step and is in `staging` afterwards. Io, naming the folder, when the move fails.
Result<bool> place_version(const InstallLayout& layout, const std::filesystem::path& staging, std::string_view version);

// Points `current` at `version` (which must be placed already) by one rename of a new link, then gives
// each entry program of that version a link in bin_dir through `current` where there is nothing yet.
// Returns the entries that hold something else (the user's own program or link): left as they are.
Result<std::vector<std::filesystem::path>> switch_current(const InstallLayout& layout, std::string_view version);

// The version folders that running programs of this user were started from.
std::set<std::string> versions_in_use(const InstallLayout& layout);

// Removes what interrupted installs left behind: temporary links, staging folders, partial downloads.
void remove_install_leftovers(const InstallLayout& layout);

// Removes the leftovers and the version folders not named in `keep` and not in use (only folders whose
// name is a version).
void prune_install_root(const InstallLayout& layout, const std::vector<std::string>& keep);

}  // namespace kivo
