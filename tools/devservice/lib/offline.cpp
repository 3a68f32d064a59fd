/*
 * Changes accounts and releases by working directly on the data folder instead of sending requests
 * to a service. Both publishing functions first call previous_run(), because the URLs they write
 * need a download prefix from an earlier run. Setting an account has no such need and creates the
 * folder itself.
 */
#include "devservice/offline.hpp"

#include "data_folder.hpp"
#include "demo_publisher.hpp"
#include "launcher_releases.hpp"

namespace kivo::devservice {

Result<Json> set_account_offline(const Options& options, const AccountSpec& spec) {
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return fail(LauncherError::io(ec));
  auto accounts = AccountStore::open(options.data_dir / "accounts.json", options.password_iterations);
  if (!accounts) return fail(accounts.error());
  auto account = (*accounts)->put(spec);
  if (!account) return fail(account.error());
  return account_profile(*account);
}

namespace {

// The addresses of the last run; publishing names them in what it writes.
Result<PreviousAddresses> previous_run(const Options& options) {
  auto previous = prepare_data_folder(options.data_dir, false);
  if (!previous) return fail(previous.error());
  // This check is what lets the callers below index download_prefixes[0].
  if (previous->origin.empty() || previous->download_prefixes.empty())
    return fail(LauncherError::validation("start kivo-devservice on this data folder once before publishing"));
  return previous;
}

}  // namespace

Result<LauncherRelease> publish_launcher_offline(const Options& options, const LauncherReleaseSpec& spec) {
  auto previous = previous_run(options);
  if (!previous) return fail(previous.error());
  // The first publish on a folder may create the key; later ones load the same file and so sign
  // with the same key.
  auto key = SigningKey::load_or_create(options.data_dir / "launcher-signing.key");
  if (!key) return fail(key.error());
  return publish_launcher_release(options.data_dir / "www", previous->download_prefixes[0], *key, spec);
}

Result<DemoRelease> publish_offline(const Options& options) {
  auto previous = previous_run(options);
  if (!previous) return fail(previous.error());
  // Just the options, the www folder and the catalogue are filled in; the other members keep their
  // defaults, so code called with this state must not depend on them.
  ServiceState state;
  state.options = options;
  state.www_dir = options.data_dir / "www";
  state.catalogue = std::make_unique<CatalogueStore>(options.data_dir);
  // The catalogue is loaded before the state is handed to the demo publisher.
  if (auto s = state.catalogue->load(); !s) return fail(s.error());
  DemoPublisher demo;
  if (auto s = demo.load(state, previous->download_prefixes[0]); !s) return fail(s.error());
  return demo.publish_next(state);
}

}  // namespace kivo::devservice
