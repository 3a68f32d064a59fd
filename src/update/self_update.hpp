#pragma once
// The launcher's self-update, for every front end (window bridge, kivoctl, tests). It prints nothing:
// the caller writes its own lines ("Kivo Client update available: v" + version, "Update check
// completed/skipped:" + the error's message).
//
// Thread contract: check_for_update and install_update block on the network and the disk; call them from
// a worker thread, never from the window's main thread. Two installs at once (window, kivoctl,
// --install-user) are kept apart by the InstallLock: the second one fails with Conflict.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "core/json.hpp"
#include "core/launcher_error.hpp"

namespace kivo {

// The version of this build; only a release newer than it (and than the installed `current`) is offered.
inline constexpr std::string_view kLauncherVersion = "0.1.7";

// What the release endpoints offer this copy.
struct UpdateOffer {
  bool available = false;  // a release newer than `installed` exists
  std::string installed;   // the newest of this copy's version and the per-user install's current one
  std::string version;     // the newest release's version (set whenever a document was read)
  std::string notes;
  std::string pub_date;
  std::string archive_url;
  std::string signature;   // the minisign signature file of the archive, as text
  // Set when this copy does not replace itself (system package, build tree): why, in one sentence.
  std::optional<std::string> not_replaceable;
};

// Bytes of the archive received so far; `total` when the server announced the length.
struct UpdateProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
};
using UpdateProgressFn = std::function<void(const UpdateProgress&)>;

// The outcome of an install: the new version is in place and starts at the next start of the entry.
struct InstalledUpdate {
  std::string version;
  std::filesystem::path entry;  // ~/.local/bin/kivo-client
};

// Reads the release document from the deployment's endpoints in order, falling through to the next one
// when an endpoint fails or answers something unusable; the error of the last endpoint when none answers.
Result<UpdateOffer> check_for_update(AppContext& app);

// Downloads the offered archive, verifies its signature with the compiled-in key, unpacks it into a new
// versioned folder, checks its entry programs and switches the `current` link. Any failure leaves the
// installed launcher exactly as it was. Fails at once, naming the reason, when `offer.not_replaceable` is
// set, nothing is offered, or the offer is not newer than what `current` names by now. `cancel` stops the
// download (Cancelled error).
Result<InstalledUpdate> install_update(AppContext& app, const UpdateOffer& offer, const UpdateProgressFn& progress,
                                       const std::atomic<bool>& cancel);

// True when no patch job and no game runs: the window may then restart into the new version at once;
// otherwise the new version starts at the next start.
bool restart_allowed_now(const AppContext& app);

// Replaces this process with the installed entry (execv), keeping `argv`. Returns only on failure.
Status restart_into(const InstalledUpdate& installed, char** argv);

// The bridge's `UpdateInfo`: {available: false} or {available: true, version, notes}.
Json update_info_json(const UpdateOffer& offer);

}  // namespace kivo
