/*
 * Turns a parsed request into a Reply without writing to the connection. The handler is picked by
 * method and exact path, and a GET or HEAD that no fixed path claims is looked up as a file, first
 * in the state's map and then below www_dir. Handlers report failure as a Reply with an error
 * status, so the caller has one kind of result to deliver.
 */
#include "routes.hpp"

#include <httplib.h>

namespace kivo::devservice {
namespace {

constexpr std::string_view kRegisterPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Kivo account</title>"
    "<p>Accounts of this development service are made with <code>kivo-devservice account set</code> "
    "or through the launcher's registration.</p>\n";

// A URL path as a file below `root`; nothing for paths that climb out (.., symbolic links) or carry
// characters no served file name has.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& root, std::string_view url_path) {
  // A NUL would end the name early in system calls that take C strings, so the file opened could
  // differ from the path checked here.
  if (url_path.find('\\') != std::string_view::npos || url_path.find('\0') != std::string_view::npos) return std::nullopt;
  // Dropping the leading slash matters: joining an absolute path to base would replace base.
  std::filesystem::path relative = std::filesystem::path(url_path).relative_path();
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  auto candidate = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // Compared element by element, not as text: with base /srv/www, the candidate /srv/www2/a
  // differs at www2 and is refused.
  auto [base_end, _] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
  if (base_end != base.end()) return std::nullopt;
  return candidate;
}

// The view points into req's headers, so it must not outlive the request.
std::optional<std::string_view> range_header(const httplib::Request& req) {
  auto it = req.headers.find("Range");
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

Reply static_file(const ServiceState& state, const httplib::Request& req, bool ignore_range) {
  auto file = state.files.find(req.path);
  if (!file) file = file_below(state.www_dir, req.path);
  if (!file) return message_reply(404, "Not Found");
  return file_reply(*file, range_header(req), ignore_range);
}

Reply catalogue_reply(const ServiceState& state, const httplib::Request& req) {
  // Only a refused token is turned away; a request without an Authorization header still gets the
  // catalogue.
  if (check_bearer(state, req) == BearerCheck::Refused)
    return message_reply(401, "Your session has expired. Please sign in again.");
  auto text = state.catalogue->catalogue_text();
  if (text.empty()) return message_reply(404, "Not Found");
  Reply r;
  r.body = std::move(text);
  return r;
}

}  // namespace

Reply route(const ServiceState& state, const httplib::Request& req, bool ignore_range) {
  const std::string& path = req.path;
  bool get = req.method == "GET" || req.method == "HEAD";
  if (req.method == "POST" && path == "/api/auth/login") return sign_in_reply(state, req);
  if (req.method == "POST" && path == "/api/auth/register") return register_reply(state, req);
  // Comes after the two POST routes, so a POST to another path gets 405 whether or not a file
  // exists there.
  if (!get) return message_reply(405, "Method Not Allowed");
  if (path == "/api/auth/session") return session_reply(state, req);
  if (path == "/manifest.json") return catalogue_reply(state, req);
  if (path == "/api/launcher/feed") return json_reply(200, state.catalogue->feed());
  if (path == "/register") {
    Reply r;
    r.content_type = "text/html; charset=utf-8";
    r.body = kRegisterPage;
    return r;
  }
  return static_file(state, req, ignore_range);
}

}  // namespace kivo::devservice
