#pragma once
// The HTTP/1.1 messages of serve-page's small server: a request head read strictly, and a response
// written whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

struct PageRequest {
  std::string method;
  std::string path;   // the target up to '?'
  std::string query;  // after '?', without it
  bool http_1_0 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view lower_name) const;
  // The query parameter's value as sent (no percent-decoding: the values serve-page reads are hex).
  std::string query_param(std::string_view name) const;
  // Kept open for another request: HTTP/1.1 without "Connection: close".
  bool keep_alive() const;
};

// The head (request line and header lines, without the blank line that ends it), or the HTTP status
// to refuse it with: 400 when it is malformed (a control character in a header value, a header given
// twice, no Host), 431 for more than 64 header fields, 501 for a body in chunks, 505 for another HTTP version.
struct ParsedHead {
  std::optional<PageRequest> request;
  int refusal = 0;
  uint64_t content_length = 0;
};
ParsedHead parse_request_head(std::string_view head);

// Whether a Host header names this server by an address of its own: 127.0.0.1, localhost or [::1], with
// its port. Any other name reached it through a name that someone else controls (DNS rebinding).
bool names_own_address(std::string_view host, uint16_t port);

struct PageResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  // Bytes that outlive the server (the page's own files), sent from where they are instead of `body`.
  std::string_view held_body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string_view body_bytes() const { return held_body.data() ? held_body : std::string_view(body); }
};

// A plain-text response with the status's reason phrase as its body.
PageResponse status_response(int status, std::string_view text = {});

// The status line and headers, with the blank line that ends them; `close` adds "Connection: close".
std::string response_head(const PageResponse& response, bool close);
// The head and the body in one piece, for the small answers (refusals) sent in one go.
std::string response_bytes(const PageResponse& response, bool close);

}  // namespace kivo
