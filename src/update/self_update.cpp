/*
 * Finds a newer launcher release and installs it under the per-user root. check_for_update turns
 * the first usable release document into an UpdateOffer. install_update tests that offer again
 * under the install lock, has stage_version download, verify, unpack and place the new folder, and
 * then switches `current` to it. The compiled-in public key serves twice: its id filters documents
 * early, and the key itself verifies the archive's digest. restart_allowed_now and restart_into
 * let a front end move into the new version afterwards.
 */
#include "update/self_update.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "common/kill_point.hpp"
#include "net/http_client.hpp"
#include "patcher/patcher_state.hpp"
#include "process/process_supervisor.hpp"
#include "update/entry_programs.hpp"
#include "update/install_layout.hpp"
#include "update/install_lock.hpp"
#include "update/release_archive.hpp"
#include "update/release_document.hpp"
#include "update/release_download.hpp"
#include "update/semantic_version.hpp"
#include "update/update_url.hpp"

namespace fs = std::filesystem;

namespace kivo {
namespace {

// 1 MiB, the body limit for a release document.
constexpr size_t kMaxDocumentBytes = 1 << 20;
// 512 MiB, applied by download_release_archive to both the announced and the received size.
constexpr uint64_t kMaxArchiveBytes = uint64_t{512} << 20;

// The deployment holds the key as base64 around minisign's own text form, so it is decoded first
// and the resulting text is then parsed.
Result<MinisignPublicKey> compiled_in_key(const Deployment& deploy) {
  auto file = decode_base64_strict(deploy.update_public_key);
  if (!file) return fail(LauncherError::integrity("update signature refused: the configured public key is not base64"));
  return parse_minisign_public_key(*file);
}

// One endpoint's release document, or why it is unusable.
Result<ReleaseDocument> fetch_release_document(const HttpClient& client, const std::string& url, const MinisignPublicKey& key) {
  // A configured endpoint is held to the same rule as a redirect, and the refusal comes before any
  // request is sent.
  if (auto refused = update_url_refusal(url)) return fail(LauncherError::validation(*refused));
  auto request = update_request(url);
  request.max_body_bytes = kMaxDocumentBytes;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status() != 200)
    return fail(LauncherError::http(fmt::format("{} answered {} {}", url, response->status(),
                                                reason_phrase(response->status()).value_or(""))));
  auto doc = parse_release_document(response->body);
  if (!doc) return fail(doc.error());
  // A document signed with another key cannot be installed; another endpoint may still have a good one.
  if (doc->signature.key_id != key.key_id)
    return fail(LauncherError::integrity(fmt::format("update signature refused: signed by key {}, expected key {}",
                                                     minisign_key_id_text(doc->signature.key_id),
                                                     minisign_key_id_text(key.key_id))));
  return doc;
}

// An empty HOME counts as unset, since anything built on an empty path would be relative to the
// working directory.
std::optional<fs::path> home_folder(const AppContext& app) {
  auto home = app.folders.env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

// Why this process does not replace itself, or nothing.
std::optional<std::string> replaceability(const AppContext& app) {
  auto home = home_folder(app);
  if (!home) return "HOME is not set, so there is no per-user install to update";
  std::error_code ec;
  // The kernel's link names the program file that is really running, whatever argv[0] says.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fmt::format("the running program cannot be located: {}", ec.message());
  return not_replaceable_reason(per_user_layout(*home), exe);
}

// False when either text does not parse, so a version that cannot be compared is not taken for an
// update. Equal versions, and ones that differ just in build metadata, are not newer either.
bool newer(std::string_view version, std::string_view than) {
  auto a = SemanticVersion::parse(version), b = SemanticVersion::parse(than);
  return a && b && compare(*a, *b) > 0;
}

// The newest of this build and the version `current` names: an offer must be newer than both, so that a
// kept older copy, a stale endpoint or a replayed older document never switches `current` down.
std::string newest_installed(const AppContext& app) {
  // Without a home folder or a current version the build's own version stands. If this build is
  // 0.1.7 and `current` names 0.1.9, the result is 0.1.9, and a document offering 0.1.8 is no
  // update.
  auto home = home_folder(app);
  auto current = home ? current_version(per_user_layout(*home)) : std::nullopt;
  return current && newer(*current, kLauncherVersion) ? *current : std::string(kLauncherVersion);
}

// Download, verify and unpack into a staging folder, then move it to its version folder. Nothing outside
// the leftover names is touched until the signature has been checked.
Status stage_version(AppContext& app, const InstallLayout& layout, const UpdateOffer& offer,
                     const MinisignPublicKey& key, const UpdateProgressFn& progress, const std::atomic<bool>& cancel) {
  // Parsed before the download starts, so a malformed signature costs no traffic.
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return fail(signature.error());
  // Version and process id in the names keep the leftovers of different processes apart.
  auto suffix = fmt::format("{}-{}", offer.version, ::getpid());
  auto archive = layout.root / (".download-" + suffix);
  auto staging = layout.root / (".staging-" + suffix);
  // Runs after success and failure alike. Its own errors are dropped so that `status` keeps
  // reporting the step that mattered.
  auto clean_up = [&] {
    std::error_code ignored;
    fs::remove(archive, ignored);
    fs::remove_all(staging, ignored);
  };
  auto digest = download_release_archive(*app.download_client, offer.archive_url, archive, kMaxArchiveBytes, progress, cancel);
  // From here each step runs only if the one before it succeeded, and the order must stay: the
  // digest has to match the signature before the archive is unpacked, and the entry programs have
  // to pass before the folder is placed.
  Status status = digest ? verify_minisign(key, *signature, *digest) : fail(digest.error());
  if (status) status = unpack_release_archive(archive, "kivo-client-" + offer.version, staging);
  if (status) status = check_entry_programs(staging, offer.version);
  kill_point("update.checked");
  if (status)
    if (auto placed = place_version(layout, staging, offer.version); !placed) status = fail(placed.error());
  clean_up();
  return status;
}

}  // namespace

Result<UpdateOffer> check_for_update(AppContext& app) {
  auto key = compiled_in_key(app.deploy);
  if (!key) return fail(key.error());
  std::optional<LauncherError> last_error;
  for (const auto& url : app.deploy.update_endpoints) {
    if (url.empty()) continue;
    auto doc = fetch_release_document(*app.http, url, *key);
    if (!doc) {
      // Each failing endpoint overwrites the error of the one before it.
      last_error = doc.error();
      continue;
    }
    auto installed = newest_installed(app);
    UpdateOffer offer{.available = newer(doc->version, installed), .installed = installed, .version = doc->version,
                      .notes = doc->notes, .pub_date = doc->pub_date, .archive_url = doc->archive_url,
                      .signature = doc->signature_text, .not_replaceable = {}};
    if (offer.available) offer.not_replaceable = replaceability(app);
    // The first usable document settles the answer even when it offers nothing newer. Later
    // endpoints are a fallback; their versions are not compared.
    return offer;
  }
  // No recorded error means that the list was empty or held nothing but empty strings.
  return fail(last_error.value_or(LauncherError::validation("no update endpoint is configured")));
}

Result<InstalledUpdate> install_update(AppContext& app, const UpdateOffer& offer, const UpdateProgressFn& progress,
                                       const std::atomic<bool>& cancel) {
  if (!offer.available) return fail(LauncherError::validation(fmt::format("Kivo Client {} is up to date", offer.installed)));
  // A reason found at check time is reused. Without one the test runs again, because the offer may
  // be old by now.
  if (auto reason = offer.not_replaceable ? offer.not_replaceable : replaceability(app))
    return fail(LauncherError::validation(*reason));
  auto key = compiled_in_key(app.deploy);
  if (!key) return fail(key.error());
  // The home folder is known to exist here: replaceability has just returned nothing, and it gives
  // a reason when HOME is missing.
  auto layout = per_user_layout(*home_folder(app));
  auto lock = InstallLock::take(layout.root);
  if (!lock) return fail(lock.error());
  // Read again under the lock: another install may have moved `current` since the check.
  if (auto installed = newest_installed(app); !newer(offer.version, installed))
    return fail(LauncherError::validation(fmt::format("Kivo Client {} is installed; {} is not newer", installed, offer.version)));
  InstalledUpdate installed{offer.version, layout.bin_dir / "kivo-client"};
  auto previous = current_version(layout);
  // The kept names are the version `current` points to and the one this process was built as,
  // whose files it may still be using.
  prune_install_root(layout, {previous.value_or(""), std::string(kLauncherVersion)});
  if (auto s = stage_version(app, layout, offer, *key, progress, cancel); !s) return fail(s.error());
  kill_point("update.placed");
  // Comes after the version folder is complete, so `current` is not pointed at a half-unpacked
  // tree.
  if (auto s = switch_current(layout, offer.version); !s) return fail(s.error());
  // The version that was current stays until the next update succeeds.
  prune_install_root(layout, {offer.version, previous.value_or(""), std::string(kLauncherVersion)});
  return installed;
}

// A patcher or supervisor that does not exist counts as idle.
bool restart_allowed_now(const AppContext& app) {
  bool jobs_idle = !app.patcher || app.patcher->jobs().empty();
  bool games_idle = !app.supervisor || app.supervisor->running_games().empty();
  return jobs_idle && games_idle;
}

Status restart_into(const InstalledUpdate& installed, char** argv) {
  ::execv(installed.entry.c_str(), argv);
  return fail(LauncherError::io(fmt::format("cannot start {}", installed.entry.string()), errno));
}

Json update_info_json(const UpdateOffer& offer) {
  if (!offer.available) return Json{{"available", false}};
  return Json{{"available", true}, {"version", offer.version}, {"notes", offer.notes}};
}

}  // namespace kivo
