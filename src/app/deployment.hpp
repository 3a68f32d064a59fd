#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "platform/folders.hpp"

namespace kivo {

// Where this build's game service, package hosts and game servers are. Compiled in from deploy/<profile>.json;
// a development build may override any subset from the file named by KIVO_DEPLOY_CONFIG.
struct Deployment {
  std::string service_origin;                // scheme://host[:port], no trailing "/"
  std::array<std::string, 2> download_hosts; // host[:port] of the two package hosts
  std::array<std::string, 3> code_hosts;     // host[:port] of the code-hosting service (web, objects, release assets)
  std::string game_server;                   // current game server IPv4 address
  std::string retired_game_server;           // former address, replaced by the current one
  std::string registration_url;
  std::string discord_app_id;
  std::string ca_file;                       // extra certificate authority (PEM); empty: none
  std::string full_package_sha256;
  uint64_t full_package_size = 0;
  std::string patch_package_sha256;
  uint64_t patch_package_size = 0;
  std::array<std::string, 3> update_endpoints;  // release document URLs, tried in this order
  std::string update_public_key;                // base64 of the minisign public key file releases are signed with

  // The service origin without its scheme ("127.0.0.1:47861"): the web host named in messages.
  std::string web_host() const;
  // "https://" + the first download host + path.
  std::string download_url(std::string_view path) const;

  static Deployment compiled_in();
  // The compiled-in values with the override file applied (development builds only). A named file that
  // cannot be read or holds a wrong key type is an error: the launcher must not quietly talk elsewhere.
  static Result<Deployment> load(const EnvLookup& env);
};

// Applies the keys of an override document onto `base`.
Result<Deployment> apply_deploy_override(Deployment base, std::string_view override_json);

}  // namespace kivo
