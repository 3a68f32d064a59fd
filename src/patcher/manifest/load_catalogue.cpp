// Obtaining a usable catalogue: service, feed, cache, compiled in — the first that works.
#include "patcher/manifest/catalogue.hpp"

namespace kivo {
namespace {

// Catalogue documents are small; a larger body is treated like no answer rather than held in memory.
constexpr size_t kMaxCatalogueBytes = 32u << 20;

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// Both catalogue requests are built here, so the body limit applies to each of them.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.max_body_bytes = kMaxCatalogueBytes;
  return request;
}

// The service's catalogue when it is usable; a 401 is the caller's to report.
Result<std::optional<Manifest>> from_catalogue_endpoint(const std::optional<std::string>& token, const HttpClient& http,
                                                        const Deployment& deploy) {
  auto request = get(deploy.service_origin + "/manifest.json");
  if (token) {
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    // Keeps a redirect from carrying the bearer token to another origin.
    request.same_origin_redirects_only = true;
  }
  auto response = http.send(request);
  // An empty value inside a successful result means "try the next source"; an error is kept for
  // the 401 alone.
  if (!response) return std::nullopt;
  if (response->status() == 401) return fail(LauncherError::unauthorized());
  if (!is_success(response->status())) return std::nullopt;
  auto manifest = parse_manifest(response->body);
  // A successful answer that can't be read, fails validation or lists no game is treated like no
  // answer.
  if (!manifest || !validate_manifest(*manifest) || manifest->games.empty()) return std::nullopt;
  return manifest;
}

std::optional<Manifest> from_feed(const HttpClient& http, const Deployment& deploy) {
  auto response = http.send(get(deploy.service_origin + "/api/launcher/feed"));
  if (!response || !is_success(response->status())) return std::nullopt;
  auto feed = parse_json(response->body);
  if (feed.is_discarded()) return std::nullopt;
  // Any parseable JSON yields a catalogue, even an empty list, so the cache is tried only when the
  // feed gives no successful, parseable answer.
  return catalogue_from_feed(feed, deploy);
}

}  // namespace

Result<Manifest> load_catalogue(const std::optional<std::string>& token, const HttpClient& http,
                                const Deployment& deploy, const Folders& folders, CatalogueSource* source) {
  CatalogueSource ignored;
  // Binding to a local when the caller passed no pointer spares a null check at each step below.
  CatalogueSource& from = source ? *source : ignored;
  from = CatalogueSource::Service;
  auto served = from_catalogue_endpoint(token, http, deploy);
  // A refusal ends the load here, with no fallback to feed or cache, and `from` still says
  // Service.
  if (!served) return fail(served.error());
  std::optional<Manifest> fetched;
  if (*served) {
    fetched = std::move(*served);
  } else {
    from = CatalogueSource::Feed;
    fetched = from_feed(http, deploy);
  }
  if (fetched) {
    // Must precede the move on the next line. Only catalogues from the network are stored; the
    // compiled-in one never replaces a cached copy.
    write_catalogue_cache(folders, *fetched);
    return std::move(*fetched);
  }
  from = CatalogueSource::Cache;
  if (auto cached = read_catalogue_cache(folders)) return std::move(*cached);
  from = CatalogueSource::CompiledIn;
  return compiled_in_catalogue(deploy);
}

}  // namespace kivo
