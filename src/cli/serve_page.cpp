#include "cli/serve_page.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/serve_page_bridge.hpp"
#include "cli/serve_page_events.hpp"

namespace kivo {
namespace {

constexpr int kKeepAliveMs = 15000;
constexpr const char* kWebManifest =
    R"({"name":"Kivo Client","short_name":"Kivo","start_url":"/","display":"standalone",)"
    R"("background_color":"#06070b","theme_color":"#06070b","icons":[{"src":"/assets/brk.ico","sizes":"64x64"}]})";

// Another page of this machine may reach 127.0.0.1 too: it can send requests but cannot read the token,
// and its Origin gives it away.
class Gate {
 public:
  Gate(std::string token, std::string origin) : token_(std::move(token)), origin_(std::move(origin)) {}

  // 0 when the request may pass, else the HTTP status to refuse it with.
  int check(const httplib::Request& req, std::string_view given_token) const {
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin_) return 403;
    return token_matches(token_, given_token) ? 0 : 401;
  }

  static std::string bearer(const httplib::Request& req) {
    static constexpr std::string_view prefix = "Bearer ";
    auto header = req.get_header_value("Authorization");
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
  }

 private:
  std::string token_;
  std::string origin_;
};

void refuse(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(status == 403 ? "Forbidden origin.\n" : "Missing or wrong token.\n", "text/plain");
}

void serve_events(const Gate& gate, EventStreams& streams, const httplib::Request& req, httplib::Response& res) {
  if (int status = gate.check(req, req.get_param_value("token")); status != 0) return refuse(res, status);
  auto stream = streams.open();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](size_t, httplib::DataSink& sink) {
        if (stream->stopped()) return false;
        auto batch = stream->next(kKeepAliveMs);
        const std::string chunk = batch ? fmt::format("data: {}\n\n", *batch) : std::string(":\n\n");
        if (stream->stopped()) return false;
        return sink.write(chunk.data(), chunk.size());
      },
      [&streams, stream](bool) { streams.close(stream); });
}

void add_routes(httplib::Server& server, const Gate& gate, ServePageBridge& bridge, EventStreams& streams) {
  server.Post("/bridge/call", [&](const httplib::Request& req, httplib::Response& res) {
    if (int status = gate.check(req, Gate::bearer(req)); status != 0) return refuse(res, status);
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge.handle(req.body), "application/json");
  });
  server.Get("/bridge/events", [&](const httplib::Request& req, httplib::Response& res) { serve_events(gate, streams, req, res); });
  server.Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kWebManifest, "application/manifest+json");
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
  });
}

void add_static_files(httplib::Server& server, const std::string& page_dir) {
  for (const auto& [ext, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"}, {"css", "text/css"},
           {"webp", "image/webp"}, {"png", "image/png"}, {"ico", "image/x-icon"}, {"svg", "image/svg+xml"}})
    server.set_file_extension_and_mimetype_mapping(ext, type);
  server.set_mount_point("/", page_dir);
}

}  // namespace

int serve_page(CliRuntime& runtime, const ServePageOptions& options) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(options.page_dir) / "index.html", ec)) {
    std::fprintf(stderr, "kivoctl: no built page in %s (build the kivo_page target first)\n", options.page_dir.c_str());
    return 1;
  }
  const auto token = new_bridge_token();
  if (token.empty()) {
    std::fprintf(stderr, "kivoctl: no random source for the bridge token\n");
    return 1;
  }

  EventStreams streams;
  runtime.events().set_listener([&streams](const std::string& name, const Json& payload) { streams.publish(name, payload); });
  ServePageBridge bridge(runtime.dispatcher(), options.pick_folder);

  httplib::Server server;
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "kivoctl: cannot listen on 127.0.0.1:%u\n", unsigned(options.port));
    return 1;
  }
  const Gate gate(token, fmt::format("http://127.0.0.1:{}", port));
  add_routes(server, gate, bridge, streams);
  add_static_files(server, options.page_dir);

  const auto url = fmt::format("http://127.0.0.1:{}/?token={}", port, token);
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  runtime.on_interrupt([&] {
    streams.stop();
    server.stop();
  });
  if (options.open)
    if (auto opened = runtime.app().opener->open_url(url); !opened)
      std::fprintf(stderr, "kivoctl: could not open a browser: %s\n", opened.error().c_str());

  server.listen_after_bind();
  streams.stop();
  runtime.events().set_listener(nullptr);
  return 0;
}

void add_serve_page_cli(CLI::App& cli, CliRuntime& runtime) {
  auto* cmd = cli.add_subcommand("serve-page", "Serve the launcher page and its bridge on 127.0.0.1 for a browser");
  auto options = std::make_shared<ServePageOptions>();
  options->page_dir = KIVO_PAGE_DIR;
  auto pick = std::make_shared<std::string>();
  cmd->add_option("--port", options->port, "port on 127.0.0.1 (0 or absent: a free one)");
  cmd->add_flag("--open", options->open, "open the page in the default browser");
  cmd->add_option("--pick-folder", *pick, "the folder the page's folder chooser answers");
  cmd->add_option("--page-dir", options->page_dir, "the built page folder")->capture_default_str();
  cmd->callback([&runtime, options, pick] {
    if (!pick->empty()) options->pick_folder = *pick;
    runtime.exit_code = serve_page(runtime, *options);
  });
}

}  // namespace kivo
