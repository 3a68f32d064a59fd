#include "cli/page_request.hpp"

#include <charconv>
#include <fmt/format.h>

#include "common/text.hpp"
#include "net/http_client.hpp"

namespace kivo {
namespace {

// A browser sends about fifteen; the duplicate check below compares each with those before it.
constexpr size_t kMaxHeaderFields = 64;

// The characters HTTP allows in a method or a header name; blanks, colons and control characters
// are not among them.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Field values are visible text, blanks and tabs: a CR, LF or NUL inside one could end the line early
// for another reader of the same bytes.
bool is_field_value(std::string_view value) {
  for (char c : value)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// The value without the spaces and tabs HTTP allows around it (nothing else is taken off).
std::string_view without_blanks_around(std::string_view value) {
  auto begin = value.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return value.substr(begin, value.find_last_not_of(" \t") - begin + 1);
}

// The whole text must be digits: from_chars takes no sign or blank for an unsigned type, reports
// overflow through ec, and stops early on "12x", which the end check catches.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads "METHOD /target HTTP/1.x" into `request`: 0, or the status to refuse it with.
int read_request_line(std::string_view line, PageRequest& request) {
  auto first = line.find(' ');
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are accepted, so the three parts can be split in only one way.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return 400;
  auto method = line.substr(0, first), target = line.substr(first + 1, second - first - 1), version = line.substr(second + 1);
  if (!is_token(method) || !target.starts_with('/')) return 400;
  // "HTTP/2.0" is a known protocol in another version and gets 505; "FTP/1.0" is malformed and
  // gets 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return version.starts_with("HTTP/") ? 505 : 400;
  // Refuses blanks and control characters, a lone CR or LF included; bytes above 0x7f pass.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
  request.method = std::string(method);
  auto question = target.find('?');
  // Without a '?' the npos length takes the whole target. "/a?b=1?c" splits at the first one into
  // "/a" and "b=1?c".
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.http_1_0 = version == "HTTP/1.0";
  return 0;
}

}  // namespace

std::optional<std::string> PageRequest::header(std::string_view lower_name) const {
  // The first header of that name wins. The comparison is exact, so a name with capitals finds
  // nothing.
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

std::string PageRequest::query_param(std::string_view name) const {
  for (size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + start, end - start);
    // The '=' must follow the name directly: for "token", the query "tokens=1&token=ab" skips the
    // first pair and gives "ab". A missing parameter and an empty one both give an empty string.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') return std::string(pair.substr(name.size() + 1));
    start = end + 1;
  }
  return {};
}

bool PageRequest::keep_alive() const {
  auto connection = header("connection");
  // HTTP/1.0 is closed after one response, even if the client asks to keep it open.
  return !http_1_0 && !(connection && iequals_ascii(trim(*connection), "close"));
}

ParsedHead parse_request_head(std::string_view head) {
  ParsedHead parsed;
  PageRequest request;
  auto line_end = head.find("\r\n");
  if (int refusal = read_request_line(head.substr(0, line_end), request); refusal != 0) return {std::nullopt, refusal, 0};
  std::optional<uint64_t> length;
  for (size_t start = line_end == std::string_view::npos ? head.size() : line_end + 2; start < head.size();) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    auto line = head.substr(start, end - start);
    start = end + 2;
    if (request.headers.size() == kMaxHeaderFields) return {std::nullopt, 431, 0};
    auto colon = line.find(':');
    // A folded line (starting with a blank) or a name with blanks could be read two ways by two parsers.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return {std::nullopt, 400, 0};
    auto name = to_lower_ascii(line.substr(0, colon));
    auto raw_value = line.substr(colon + 1);
    // A header given twice (two Origins, two Hosts) is read as the first by one reader, the last or
    // both joined by another.
    if (!is_field_value(raw_value) || request.header(name)) return {std::nullopt, 400, 0};
    auto value = std::string(without_blanks_around(raw_value));
    if (name == "transfer-encoding") return {std::nullopt, 501, 0};
    if (name == "content-length") {
      length = decimal(value);
      if (!length) return {std::nullopt, 400, 0};
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  if (!request.header("host")) return {std::nullopt, 400, 0};
  parsed.request = std::move(request);
  parsed.content_length = length.value_or(0);
  return parsed;
}

bool names_own_address(std::string_view host, uint16_t port) {
  const auto suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || host == "[::1]" || iequals_ascii(host, "localhost");
}

PageResponse status_response(int status, std::string_view text) {
  PageResponse response;
  response.status = status;
  // An empty text gives the reason phrase with a full stop, such as "Not Found." for 404.
  response.body = text.empty() ? fmt::format("{}.\n", reason_phrase(static_cast<uint16_t>(status)).value_or("Error"))
                               : std::string(text);
  return response;
}

std::string response_head(const PageResponse& response, bool close) {
  auto reason = reason_phrase(static_cast<uint16_t>(response.status)).value_or("Unknown");
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n",
                                response.status, reason, response.content_type, response.body_bytes().size());
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string response_bytes(const PageResponse& response, bool close) {
  return response_head(response, close).append(response.body_bytes());
}

}  // namespace kivo
