/*
 * Runs HTTP requests on libcurl, with a new easy handle per request and a share handle per client
 * that pools connections, DNS results and TLS sessions. create() builds that share and the CA
 * bundle, which apply_settings() then gives to the handles. stream() blocks its caller while
 * libcurl calls back into a Transfer on its stack; the Transfer vets redirects, delivers the
 * response head once and passes on the body in pieces. send() sits on top of stream() and gathers
 * the body up to a limit. libcurl's own failures pass through curl_error(), which separates an
 * unreachable network from other errors.
 */
#include "net/http_client.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <mutex>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "net/url_origin.hpp"

namespace kivo {

HttpClientConfig shared_client_config() {
  HttpClientConfig c;
  c.total_timeout = std::chrono::milliseconds(20000);
  return c;
}

// A total timeout of 0 means no limit to libcurl, so a long download may take as long as it needs.
// What ends a stalled one is the idle timeout of 25 seconds.
HttpClientConfig download_client_config() {
  HttpClientConfig c;
  c.total_timeout = std::chrono::milliseconds(0);
  c.read_idle_timeout = std::chrono::milliseconds(25000);
  c.allow_http2 = false;
  c.max_idle_connections = 16;
  return c;
}

// Names match without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

// The locks libcurl takes around the shared data, one mutex per kind of data. The access argument
// is ignored, so readers exclude each other too. libcurl keeps a raw pointer to this object as its
// user data, so it must stay at one address while the handle lives.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
};

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)), share_(std::make_unique<Share>()) {}

HttpClient::~HttpClient() {
  // The handle is null if create() failed to make it. Cleanup may still call the lock functions,
  // so it has to happen here, before the share_ member and its mutexes are destroyed.
  if (share_->handle) curl_share_cleanup(share_->handle);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  // A function-local static is initialised once, even with several threads calling. The result is
  // kept, so after a failure later calls to create() fail as well.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_error(nullptr, global));
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  auto* share = client->share_.get();
  share->handle = curl_share_init();
  if (!share->handle) return fail(LauncherError::http("could not create the connection pool"));
  curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share);
  curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!client->config_.extra_ca_file.empty()) {
    // Trust the system's authorities and the extra one: one bundle in memory.
    auto system = read_file("/etc/ssl/certs/ca-certificates.crt");
    // The in-memory bundle replaces libcurl's default CA file, which is why the system's
    // certificates are copied into it. An unreadable system file is tolerated and leaves just the
    // extra one; an unreadable extra file fails create(). The newline between them keeps two PEM
    // blocks from running together when the first file lacks a final one.
    auto extra = read_file(client->config_.extra_ca_file);
    if (!extra) return fail(LauncherError::http(fmt::format("cannot read CA file {}: {}", client->config_.extra_ca_file, extra.error().message())));
    client->ca_bundle_ = (system ? *system + "\n" : std::string()) + *extra;
  }
  return client;
}

void HttpClient::aim(CURL* easy, const std::string& url) const {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The desktop's proxy is given per request; no_proxy from the environment still exempts its hosts. A
  // handle aimed again at another host must not keep the proxy of the last one: "" connects directly.
  if (config_.proxy_for) {
    // libcurl copies string options, so this local string may go once the option is set.
    const auto proxy = config_.proxy_for(url);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  }
}

void HttpClient::apply_settings(CURL* easy, const std::string& url) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  aim(easy, url);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
  // Gives up when the speed stays below one byte per second for the given time. libcurl takes
  // whole seconds here, so the value is rounded up: 25000 ms gives 25, 25001 gives 26, and 1 gives
  // 1 instead of 0, which would switch the check off.
  if (config_.read_idle_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((config_.read_idle_timeout.count() + 999) / 1000));
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, config_.allow_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (config_.max_idle_connections > 0) curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, config_.max_idle_connections);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(config_.keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(config_.keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(config_.idle_connection_lifetime.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, config_.tcp_nodelay ? 1L : 0L);
  // Keeps libcurl from using signals for its timeouts, which would not work in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this limit a redirect could lead to another scheme that libcurl supports.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!ca_bundle_.empty()) {
    // NOCOPY makes libcurl read the certificates straight from ca_bundle_, so the string must
    // neither change nor go away while a handle uses it. The blob struct itself is copied and may
    // be a local.
    curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
}

namespace {

// The redirects libcurl follows by itself.
bool is_followed_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads up to three digits after the first space: "HTTP/1.1 301 Moved" gives 301. No space or a
// non-digit gives 0, which redirect_allowed() treats as no redirect.
uint16_t status_of(std::string_view status_line) {
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  unsigned code = 0;
  for (char c : status_line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<uint16_t>(code);
}

// The state of one stream() call, reached by libcurl's callbacks through their user pointer.
// libcurl reports a callback's abort just as a generic error, so stopped_by_caller and
// refused_redirect record the real cause for stream() to read afterwards.
struct Transfer {
  const StreamHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  bool same_origin_only = false;
  const std::function<std::optional<std::string>(std::string_view)>* redirect_refusal = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped_by_caller = false;
  uint16_t block_status = 0;  // status of the response whose header lines are arriving
  std::string location;       // its Location header
  std::optional<std::string> refused_redirect;

  // Called at the first body byte or at the end: status and length are final then.
  bool deliver_head() {
    if (head_delivered) return true;
    // Set before the handler runs, so on_head is called at most once even when it refuses.
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<uint16_t>(code);
    // libcurl reports -1 for an unknown length, as with a chunked body; content_length is then
    // left unset.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.content_length = static_cast<uint64_t>(length);
    if (handlers->on_head && !handlers->on_head(head)) {
      stopped_by_caller = true;
      return false;
    }
    return true;
  }

  // Checked when a response's header block ends, before libcurl follows its Location.
  bool redirect_allowed() {
    if (!is_followed_redirect(block_status) || location.empty()) return true;
    char* current = nullptr;
    // This is the address that has just answered, not the one first asked for, so in a chain of
    // redirects each hop is compared with the one before it.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::string from = current ? current : "";
    auto to_origin = url_origin(location, from);
    // The caller's own check comes first and sees redirects within one origin too. If no origin
    // can be made out of the Location, it gets the raw header value.
    if (redirect_refusal) {
      if (auto refused = (*redirect_refusal)(to_origin.value_or(location))) {
        refused_redirect = *refused;
        return false;
      }
    }
    if (!same_origin_only) return true;
    auto from_origin = url_origin(from);
    // An origin that cannot be determined on either side counts as different, so the redirect is
    // refused.
    if (from_origin && to_origin && *from_origin == *to_origin) return true;
    refused_redirect = fmt::format("refused a redirect from {} to {}: a request carrying a password or token "
                                   "stays on its origin",
                                   from_origin.value_or(from), to_origin.value_or("an unreadable address"));
    return false;
  }

  // libcurl hands over one complete header line per call, and the blank line closing a block is
  // the point where a redirect is judged. Returning any number other than the line's size aborts
  // the transfer. Since a status line clears what came before, head.headers ends up with the final
  // response's headers and not those of the redirects.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();  // a new response (after a redirect or 100 Continue)
      t->block_status = status_of(line);
      t->location.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto name = trim(line.substr(0, colon));
      auto value = trim(line.substr(colon + 1));
      if (iequals_ascii(name, "Location")) t->location = std::string(value);
      t->head.headers.emplace_back(std::string(name), std::string(value));
    } else if (trim(line).empty() && !t->redirect_allowed()) {
      return 0;  // ends the transfer before libcurl sends anything to the other origin
    }
    return size * count;
  }

  // libcurl calls this regularly even when no data moves, so a cancel also gets through during a
  // stall. A nonzero result aborts. stream() installs it only when keep_going is set, hence no
  // check here.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->handlers->keep_going()) return 0;
    t->stopped_by_caller = true;
    return 1;
  }

  // Delivers the head before the first piece of body. Returning 0 for a non-empty piece makes
  // libcurl abort. Bodies of redirects it follows are not passed here, so the head belongs to the
  // final response.
  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->deliver_head()) return 0;
    if (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, size * count))) {
      t->stopped_by_caller = true;
      return 0;
    }
    return size * count;
  }
};

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<StreamOutcome> HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(LauncherError::http("could not create a request"));
  char error_buffer[CURL_ERROR_SIZE] = {};
  apply_settings(easy.get(), request.url);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [k, v] : request.headers) {
    auto line = k + ": " + v;
    // Appending to an existing list returns the same first node. release() must come before
    // reset(), or reset() would free the very list it is about to own. The text of the line is
    // copied by libcurl.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (headers) curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    // Naming HEAD through CUSTOMREQUEST would change just the word sent, and libcurl would still
    // wait for a body.
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps this pointer without copying, so the request must outlive the transfer, which
    // it does as stream() blocks. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.easy = easy.get();
  transfer.same_origin_only = request.same_origin_redirects_only;
  if (request.redirect_refusal) transfer.redirect_refusal = &request.redirect_refusal;
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  // Must follow apply_settings(), whose client-wide connect timeout it overrides.
  if (request.connect_timeout)
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  if (handlers.keep_going) {
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default in libcurl; without this line keep_going would not be
    // asked.
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(easy.get());
  // Both flags are read before rc, because a refusal or a stop also makes rc an error. If
  // keep_going stops the transfer before the head was delivered, the returned head has no status
  // filled in.
  if (transfer.refused_redirect) return fail(LauncherError::http(*transfer.refused_redirect));
  if (transfer.stopped_by_caller) return StreamOutcome{std::move(transfer.head), true};
  if (rc != CURLE_OK) return fail(curl_error(easy.get(), rc, error_buffer));
  // A response without a body, such as one to HEAD or a 204, never reaches on_data(), so its head
  // is delivered here, and on_head can still stop. An HTTP error like 404 is a success at this
  // level: callers must look at head.status.
  if (!transfer.deliver_head()) return StreamOutcome{std::move(transfer.head), true};
  return StreamOutcome{std::move(transfer.head), false};
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  bool too_long = false;
  StreamHandlers handlers;
  handlers.on_body = [&](std::string_view piece) {
    // Checked before appending, so the body never exceeds the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 fits and a piece of 3 ends the transfer.
    if (response.body.size() + piece.size() > request.max_body_bytes) {
      too_long = true;
      return false;
    }
    response.body.append(piece);
    return true;
  };
  auto outcome = stream(request, handlers);
  if (!outcome) return fail(outcome.error());
  // stream() reports a stop by the handler as a success, so without this test a cut-off body would
  // pass for a whole one.
  if (too_long)
    return fail(LauncherError::http(fmt::format("response body exceeds {} bytes", request.max_body_bytes)));
  response.head = std::move(outcome->head);
  return response;
}

// Sorts failures into network errors, where the other side could not be reached in time, and http
// errors, which carry text. The total and idle timeouts both arrive as CURLE_OPERATION_TIMEDOUT
// and so count as network. easy may be null, as when create() calls this before any request
// exists.
LauncherError curl_error(CURL* easy, CURLcode code, const char* error_buffer) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PROXY:
      return LauncherError::network();
    default:
      break;
  }
  // A proxy that refuses the tunnel leaves the server as unreachable as a proxy that is down.
  long connect_status = 0;
  // The code stays 0 when no tunnel was asked for and is 2xx when the proxy agreed, so neither
  // matches; a 407 from the proxy does.
  if (easy && curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
      connect_status >= 300)
    return LauncherError::network();
  std::string text = curl_easy_strerror(code);
  // The buffer holds libcurl's detail on this one failure and may be empty, in which case the
  // general text stands alone.
  if (error_buffer && *error_buffer) text = fmt::format("{}: {}", text, error_buffer);
  return LauncherError::http(text);
}

// Looks the phrase up in a fixed table, not in the response, as HTTP/2 sends none. Codes outside
// the table, such as 306 or 599, give nullopt. The views point at string literals and stay valid.
std::optional<std::string_view> reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace kivo
