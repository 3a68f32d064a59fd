#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "app/deployment.hpp"
#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "net/http_client.hpp"
#include "patcher/manifest/manifest.hpp"
#include "platform/folders.hpp"

namespace kivo {

// The version the compiled-in catalogue and a feed without one announce.
inline constexpr std::string_view kDefaultGameVersion = "1.4.6";

// A catalogue of the one game "brakka" with its fixed texts; patch fields and maintenance message are
// absent until the caller sets them.
Manifest build_single_game_catalogue(std::string version, std::string download_url, std::string archive_hash,
                                     std::optional<uint64_t> archive_size, ServerStatus status);

// The one-game catalogue read from the launcher feed; any JSON value is accepted, missing values take
// the deployment's defaults. Not validated.
Manifest catalogue_from_feed(const Json& feed, const Deployment& deploy);

// The floor when nothing else is usable: the default packages of the deployment.
Manifest compiled_in_catalogue(const Deployment& deploy);

// "cached_manifest.json" in com.kivo.client under LOCALAPPDATA when set, else under the XDG cache folder.
std::optional<std::filesystem::path> catalogue_cache_path(const Folders& folders);
// Stores the catalogue as indented JSON; never fails (a failed write leaves the old cache whole).
void write_catalogue_cache(const Folders& folders, const Manifest& manifest);
// The cached catalogue when it reads, validates and lists at least one game.
std::optional<Manifest> read_catalogue_cache(const Folders& folders);

enum class CatalogueSource { Service, Feed, Cache, CompiledIn };

// The catalogue from the first usable source: the service's catalogue, its launcher feed, the cache,
// the compiled-in catalogue; `source`, when given, says which one it was (the service's for a refusal).
// Fails only with Unauthorized, when the service refuses `token` (HTTP 401). Blocking: call from a worker
// thread.
Result<Manifest> load_catalogue(const std::optional<std::string>& token, const HttpClient& http,
                                const Deployment& deploy, const Folders& folders, CatalogueSource* source = nullptr);

}  // namespace kivo
