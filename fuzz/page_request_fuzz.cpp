// A request head as any program on this machine may send it to serve-page. A head that is accepted has
// a token for a method, a target starting with '/', one Host, each header once and no control character
// in any value; written out again from what was read, it reads the same. The answers built from it are
// whole HTTP responses.
#include <string>
#include <string_view>

#include "cli/page_request.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

std::string written(const PageRequest& request) {
  std::string head = request.method + " " + request.path + (request.query.empty() ? "" : "?" + request.query) +
                     (request.http_1_0 ? " HTTP/1.0" : " HTTP/1.1");
  for (const auto& [name, value] : request.headers) head += "\r\n" + name + ": " + value;
  return head;
}

bool same(const PageRequest& a, const PageRequest& b) {
  return a.method == b.method && a.path == b.path && a.query == b.query && a.http_1_0 == b.http_1_0 && a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_request_head(head);
  if (!parsed.request) {
    for (int status : {400, 431, 501, 505})
      if (parsed.refusal == status) return 0;
    require(false, "a refused head is refused with one of its statuses");
  }
  const auto& request = *parsed.request;
  require(!request.method.empty() && request.path.starts_with('/'), "a method and a target from '/'");
  require(request.header("host").has_value(), "an accepted head has a Host");
  for (size_t i = 0; i < request.headers.size(); ++i) {
    const auto& [name, value] = request.headers[i];
    for (size_t k = 0; k < i; ++k) require(request.headers[k].first != name, "each header once");
    for (char c : value) require(static_cast<unsigned char>(c) >= 0x20 ? c != 0x7f : c == '\t', "no control character in a value");
    require(value.empty() || (value.front() != ' ' && value.back() != ' '), "values without the blanks around them");
  }
  auto again = parse_request_head(written(request));
  require(again.request && same(*again.request, request) && again.content_length == parsed.content_length,
          "a head written from what was read reads the same");

  (void)names_own_address(*request.header("host"), 8080);
  (void)request.query_param("token");
  (void)request.keep_alive();
  PageResponse response = status_response(404);
  response.headers.emplace_back("X-Path-Length", std::to_string(request.path.size()));
  auto bytes = response_bytes(response, true);
  require(bytes.starts_with("HTTP/1.1 404 Not Found\r\n") && bytes.ends_with("\r\n\r\nNot Found.\n"), "a whole response");
  return 0;
}
