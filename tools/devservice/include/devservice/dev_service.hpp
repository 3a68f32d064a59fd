#pragma once
// kivo-devservice as a library: a substitute game service on loopback for integration tests.
//
//   kivo::devservice::DevService service;
//   ASSERT_TRUE(service.start({.data_dir = tmp.path(), .password_iterations = 1000}));
//   service.put_account({.username = "ana", .password = "secret-pass"});
//   service.add_fault({.path_pattern = "/client/*", .times = 2, .status = 503});
//   // point the launcher at it: KIVO_DEPLOY_CONFIG=service.deploy_file() (origin, download hosts, CA)
//   ... run the code under test ...
//   for (auto& r : service.requests()) ...;   // what reached the service, in arrival order
//
// The service answers the account API, the catalogue and feed, and serves every other GET/HEAD path from
// files: www_dir() mirrors URL paths (www_dir()/client/x.zip is "/client/x.zip"), serve_file() maps one
// URL path to any file. Files are streamed with byte ranges (206, 416 with "bytes */size", HEAD).
// Faults apply per path pattern before the normal answer. Nothing of this is reachable over the network:
// the test API is C++ only, and the service binds loopback addresses only.
//
// Thread contract: every member may be called from any thread while the service runs; start() and stop()
// from one thread. The destructor stops the service.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo::devservice {

struct Options {
  std::filesystem::path data_dir;  // created if missing; keeps CA, accounts, catalogue and packages
  std::string host = "127.0.0.1";  // 127.0.0.1, ::1 or localhost; anything else is refused
  uint16_t port = 0;               // 0: a free port
  bool https = true;               // false: plain HTTP (the deployment file then names http:// URLs)
  bool reset = false;              // start from an empty data folder (the CA is kept)
  std::chrono::seconds token_lifetime{std::chrono::hours(24)};
  // PBKDF2-HMAC-SHA256 rounds for new password hashes; tests may lower it to keep sign-ins fast.
  uint32_t password_iterations = 600'000;
  // Generate the demo game (packages, per-file tree, catalogue, feed) when the data folder has no catalogue.
  bool demo_game = true;
  // Create the account "demo" (approved Tester) with a random password in demo-password.txt.
  bool demo_account = true;
};

// An account to create or change. When changing, every field left empty keeps its stored value; a new
// account gets the defaults named here. Tester state is one of approved, pending, declined, revoked, none.
struct AccountSpec {
  std::string username;
  std::string password;               // required for a new account
  std::string email;                  // new account: <username>@example.invalid
  std::optional<std::string> tester;  // new account: approved
  std::optional<bool> admin;          // new account: false
  std::optional<std::string> role;
  std::optional<std::string> rank;
  std::optional<std::string> avatar_url;
  std::optional<uint64_t> survivor_id;
  std::optional<std::string> nickname;
  std::optional<uint32_t> level;
};

// A planned misbehaviour for requests whose path matches `path_pattern` ('*' matches any run of
// characters, the rest exactly; the query string is not part of the path). The first matching fault that
// has uses left applies; its effects combine.
struct Fault {
  std::string path_pattern;
  std::string method;                    // empty: any method
  std::optional<uint64_t> times;         // uses before the fault retires; nothing: every time
  std::optional<int> status;             // answer this status with `body` (416 on a file adds "bytes */size")
  std::string body;
  std::chrono::milliseconds delay{0};    // wait before answering
  std::optional<uint64_t> cut_after;     // send only this many body bytes, then close the connection
  bool drop_connection = false;          // close the connection without any answer
  bool ignore_range = false;             // answer a ranged request with 200 and the whole file
  std::optional<uint64_t> bytes_per_second;  // send the body at this rate
};

// What reached the service, recorded before the answer is sent.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string host;                    // the Host header as sent
  std::optional<std::string> range;    // the Range header as sent
  bool has_authorization = false;
  int status = 0;                      // 0: the connection was dropped by a fault
};

// One version of the demo game as published.
struct DemoRelease {
  std::string version;
  std::string package_url;   // full package
  std::string package_sha256;
  uint64_t package_size = 0;
  std::filesystem::path package_file;
  std::string patch_url;     // empty for the first version
  std::string patch_sha256;
  uint64_t patch_size = 0;
  std::filesystem::path game_dir;  // the unpacked tree of this version
};

// A launcher release to publish: `archive` is the .tar.gz with its one folder "kivo-client-VERSION/".
struct LauncherReleaseSpec {
  std::string version;  // a semantic version
  std::filesystem::path archive;
  std::string notes;
};

// A published launcher release: the archive, its minisign signature and the release document served at
// "/launcher/latest.json" and at the code host's "/releases/latest/download/latest.json" path.
struct LauncherRelease {
  std::string version;
  std::string archive_url;
  std::filesystem::path archive_file;  // the served copy
  std::string signature_text;          // the minisign signature file
  Json document;
};

// Writes the demo game's files of `version` into `folder`, as an install of that version holds them
// (tests and benchmarks that need the game without installing it).
Status write_demo_game(const std::filesystem::path& folder, const std::string& version = "1.4.6");

class DevService {
 public:
  DevService();
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Prepares the data folder (CA, token secret, accounts, demo content), binds, starts serving and
  // writes deploy.json. Fails for a non-loopback host, a taken port or an unusable data folder.
  Status start(Options options);
  void stop();
  bool running() const;

  std::string origin() const;              // "https://127.0.0.1:PORT" (http:// with https=false)
  uint16_t port() const;
  std::string url(std::string_view path) const;           // origin + path
  std::string download_url(std::string_view path) const; // first download host + path (no token goes there)
  std::vector<std::string> download_hosts() const;        // two host:port names that reach the service
  std::filesystem::path data_dir() const;
  std::filesystem::path www_dir() const;
  std::filesystem::path ca_file() const;      // the CA's PEM; empty path for plain HTTP
  std::filesystem::path deploy_file() const;  // deployment override for KIVO_DEPLOY_CONFIG

  // Accounts. put_account creates or changes one (by user name, ignoring case).
  Result<Json> put_account(const AccountSpec& spec);  // the profile as the service sends it
  Result<std::string> issue_token(std::string_view username, std::chrono::seconds lifetime) const;
  // A token signed with the service's secret around any payload (expired, without `exp`, ...).
  std::string sign_token(const Json& payload) const;

  // Catalogue: the text served at /manifest.json as given (it may be invalid on purpose).
  Status set_catalogue(const Json& catalogue);
  Status set_catalogue_text(std::string text);
  std::string catalogue_text() const;
  // The feed at /api/launcher/feed; without an override it is derived from the catalogue's first game.
  Status set_feed(const Json& feed);
  void clear_feed_override();

  // Serves `file` at `url_path` (e.g. "/client/big.zip") without copying it.
  void serve_file(std::string url_path, std::filesystem::path file);

  void add_fault(Fault fault);
  void clear_faults();
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

  // The demo game: the current release, and publishing the next one (new package, patch from the current
  // version, per-file tree, catalogue and feed).
  std::optional<DemoRelease> demo_release() const;
  Result<DemoRelease> publish_next_version();

  // Launcher releases, signed with the key made on first start (data folder, "launcher-signing.key",
  // mode 0600). deploy.json names the three release document URLs and the public key.
  Result<LauncherRelease> publish_launcher(const LauncherReleaseSpec& spec);
  std::string update_public_key() const;                    // base64 of the minisign public key file
  std::filesystem::path signing_public_key_file() const;    // the same key as a minisign .pub file

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::devservice
