/*
 * Answers the web view's requests on the custom scheme from memory. register_page_scheme gives the
 * web context a heap-allocated PageSource, which WebKit passes back to serve as its data pointer.
 * serve picks a body and a status, and respond wraps them with the headers and finishes the
 * request. serve drops its reference to the body once respond returns, because the stream made
 * there holds its own.
 */
#include "gui/page_scheme.hpp"

#include "gui/page_policy.hpp"

namespace kivo {
namespace {

// Resource paths start with this prefix and the request path keeps its leading slash, so
// "/index.html" is looked up as "/com/kivo/client/page/index.html".
constexpr const char* kResourceRoot = "/com/kivo/client/page";

struct PageSource {
  // Borrowed: no reference is taken here, so the bundle has to outlive the web context.
  GResource* page;
  std::string manifest_json;
};

void respond(WebKitURISchemeRequest* request, int status, GBytes* body, std::string_view mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  std::string path = path_of(webkit_uri_scheme_request_get_uri(request));
  if (path == "/") path = "/index.html";
  // A request for another origin skips both lookups and ends in the 404 below.
  if (origin_of(webkit_uri_scheme_request_get_uri(request)) == kPageOrigin) {
    // Tested before the bundle, so a bundled file of the same name would be hidden.
    if (path == "/manifest.json") {
      GBytes* body = g_bytes_new(source->manifest_json.data(), source->manifest_json.size());
      respond(request, 200, body, "application/json");
      return g_bytes_unref(body);
    }
    std::string key = kResourceRoot + path;
    if (GBytes* body = g_resource_lookup_data(source->page, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      respond(request, 200, body, mime_type_for(path));
      return g_bytes_unref(body);
    }
  }
  static constexpr char kNotFound[] = "Not Found";
  // The size leaves out the terminating zero: the array has 10 bytes and 9 are sent. The bytes are
  // not copied, which is why the array is static.
  GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
  respond(request, 404, body, "text/plain");
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, GResource* page, std::string manifest_json) {
  // Lives as long as the web context.
  auto* source = new PageSource{page, std::move(manifest_json)};
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve, source,
                                         +[](gpointer data) { delete static_cast<PageSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
}

}  // namespace kivo
