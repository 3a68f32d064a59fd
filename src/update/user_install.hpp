#pragma once
// The per-user install made by hand: `kivo-client --install-user`, run from an unpacked release archive,
// copies that version into the per-user layout (the one self-update maintains), makes it current and adds
// the desktop entry and icons under the user's data folder. Everything placed outside the install root is
// written to a list first, so that `--uninstall-user` removes exactly that and nothing of the user's own.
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

  // What the install put outside the install root: one absolute path a line, folders it created with a
  // trailing "/".
  std::filesystem::path owned_list() const { return layout.root / "installed-files"; }
  std::filesystem::path desktop_entry() const { return data_home / "applications/com.kivo.client.desktop"; }
};

// `xdg_data_home` counts only when it is absolute, as the base directory rules say.
UserInstallPlaces user_install_places(const std::filesystem::path& home, std::string_view xdg_data_home);

// Installs the release tree `source` (the folder holding bin/kivo-client and share/) as `version`. The
// tree must be an unpacked release archive (folder "kivo-client-VERSION") or the version folder itself.
// Returns the entry to start, ~/.local/bin/kivo-client.
Result<std::filesystem::path> install_user(const UserInstallPlaces& places, const std::filesystem::path& source,
                                           std::string_view version);

// Removes the entries in ~/.local/bin that lead through `current`, the whole install root, and what the
// owned list names (folders only when nothing else has been put in them since). Returns what it removed.
Result<std::vector<std::filesystem::path>> uninstall_user(const UserInstallPlaces& places);

// kivo-client's `--install-user` and `--uninstall-user`: runs the one given and returns the exit code, or
// nothing when neither flag is on the command line. Needs no display.
std::optional<int> run_user_install_flag(int argc, char** argv);

}  // namespace kivo
