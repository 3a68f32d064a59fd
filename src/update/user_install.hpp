#pragma once
// The per-user install made by hand: `kivo-client --install-user`, run from an unpacked release archive,
// copies that version into the per-user layout (the one self-update maintains), makes it current and adds
// the desktop entry and icons under the user's data folder. It never overwrites or removes what it did
// not put there: every file it places outside the install root is written to a list first, with the
// digest of what it writes, so that `--uninstall-user` removes exactly those files, and only while they
// still hold what was written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "update/install_layout.hpp"

namespace kivo {

struct UserInstallPlaces {
  InstallLayout layout;
  std::filesystem::path data_home;  // ~/.local/share, or XDG_DATA_HOME

  // What the install put outside the install root: one absolute path a line, a file followed by a tab
  // and the SHA-256 of what was written (a file may have two lines while an install is under way), a
  // folder the install created with a trailing "/".
  std::filesystem::path owned_list() const { return layout.root / "installed-files"; }
  std::filesystem::path desktop_entry() const { return data_home / "applications/com.kivo.client.desktop"; }
};

// `xdg_data_home` counts only when it is absolute, as the base directory rules say.
UserInstallPlaces user_install_places(const std::filesystem::path& home, std::string_view xdg_data_home);

struct UserInstallOutcome {
  std::filesystem::path entry;              // ~/.local/bin/kivo-client, the program to start
  bool version_kept = false;                // the version was installed already and is kept as it was
  std::vector<std::filesystem::path> left;  // the user's own files where the install would put its own
};

// Installs the release tree `source` (the folder holding bin/kivo-client and share/) as `version`. The
// tree must be an unpacked release archive (folder "kivo-client-VERSION") or the version folder itself,
// and its links must lead inside it.
Result<UserInstallOutcome> install_user(const UserInstallPlaces& places, const std::filesystem::path& source,
                                        std::string_view version);

struct UserUninstallOutcome {
  std::vector<std::filesystem::path> removed;
  std::vector<std::filesystem::path> left;  // listed files that no longer hold what the install wrote
};

// Removes the entries in ~/.local/bin that lead through `current`, the whole install root, and the files
// of the owned list that still hold what was written (folders only when nothing else is in them).
Result<UserUninstallOutcome> uninstall_user(const UserInstallPlaces& places);

// kivo-client's `--install-user` and `--uninstall-user`: runs the one given and returns the exit code, or
// nothing when neither flag is on the command line. Needs no display.
std::optional<int> run_user_install_flag(int argc, char** argv);

}  // namespace kivo
