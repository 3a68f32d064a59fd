#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/launcher_error.hpp"
#include "platform/desktop_proxy.hpp"

namespace kivo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientConfig {
  std::string user_agent = "KivoClient/0.1.7";
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::milliseconds total_timeout{0};      // 0: no limit for a whole request
  std::chrono::milliseconds read_idle_timeout{0};  // 0: no limit; else a transfer that receives nothing this long fails
  bool allow_http2 = true;                         // false: HTTP/1.1 only
  long max_idle_connections = 0;                   // 0: the client's default
  std::chrono::seconds keepalive{15};
  std::chrono::seconds idle_connection_lifetime{90};
  bool tcp_nodelay = true;
  std::string extra_ca_file;  // PEM of an extra certificate authority to trust beside the system's
  // Asked per request for the proxy of its address; unset, libcurl follows the environment's variables.
  DesktopProxyLookup proxy_for;
};

// The shared client: 20 s to connect, 20 s per request, HTTP/2 allowed.
HttpClientConfig shared_client_config();
// The download client: no request limit, 25 s without data fails, HTTP/1.1, at most 16 idle connections.
HttpClientConfig download_client_config();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  size_t max_body_bytes = 16 << 20;  // a longer body fails with an Http error instead of exhausting memory
  // Set on every request that carries a password or a token: a redirect to another origin (another
  // scheme, host or port, so https to http too) would re-send them there, and fails with an Http error
  // instead. Redirects within the origin are followed.
  bool same_origin_redirects_only = false;
  // Asked before a redirect is followed, with the origin it leads to ("scheme://host:port", or the
  // Location as sent when it does not parse): a text refuses it, and the request fails with an Http error
  // holding that text.
  std::function<std::optional<std::string>(std::string_view to)> redirect_refusal;
  // Replaces the client's time allowed to connect (a request that checks whether a host answers at all).
  std::optional<std::chrono::milliseconds> connect_timeout;
};

struct ResponseHead {
  uint16_t status = 0;
  HttpHeaders headers;                    // names as sent; look up with header()
  std::optional<uint64_t> content_length; // exact body length when announced
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
};

struct HttpResponse {
  ResponseHead head;
  std::string body;
  uint16_t status() const { return head.status; }
};

// What a streamed request tells its caller. Returning false from a handler stops the transfer; the
// call then succeeds with stopped_by_caller set.
struct StreamHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view piece)> on_body;
  // Asked while the request runs, also while it waits for a connection or for data (at least once a
  // second): false ends it as a handler's false does.
  std::function<bool()> keep_going;
};

struct StreamOutcome {
  ResponseHead head;
  bool stopped_by_caller = false;
};

// One connection pool (libcurl share handle) reused by every request for the life of the client.
// Thread contract: send/stream may be called from any number of threads at once.
class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) const;
  Result<StreamOutcome> stream(const HttpRequest& request, const StreamHandlers& handlers) const;

  // Applies this client's settings, pool and the proxy for `url` to an easy handle (used by the parallel
  // download engine, which drives its own multi handle).
  void apply_settings(CURL* easy, const std::string& url) const;
  // Points a handle these settings were applied to at `url`, with that address's proxy.
  void aim(CURL* easy, const std::string& url) const;
  const HttpClientConfig& config() const { return config_; }

 private:
  explicit HttpClient(HttpClientConfig config);
  struct Share;

  HttpClientConfig config_;
  std::unique_ptr<Share> share_;
  std::string ca_bundle_;
};

// libcurl failure of the transfer on `easy` → LauncherError: Network for a failed connection, name
// resolution or time-out, and for a proxy that is down or refuses (a SOCKS failure, a CONNECT answered
// with anything but success); Http for everything else (with libcurl's description and its error buffer
// when it has one).
LauncherError curl_error(CURL* easy, CURLcode code, const char* error_buffer = nullptr);

// The standard reason phrase of an HTTP status ("Not Found"), or nothing for an unknown code.
std::optional<std::string_view> reason_phrase(uint16_t status);

}  // namespace kivo
