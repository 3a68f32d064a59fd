/*
 * Serves the launcher page to a browser over a local HTTP server and connects it to the running
 * core. Requests pass through page_router: calls go to the ServePageBridge, event requests become
 * long-lived streams fed by EventStreams, and the rest is answered from the loaded page files.
 * serve_page() sets these up in order, prints the address, blocks in the server's run() and takes
 * the event listener down again. The router, the listener and the interrupt handler refer to its
 * local objects, which must therefore outlast run().
 */
#include "cli/serve_page.hpp"

#include <fmt/format.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/cli_modules.hpp"
#include "cli/page_files.hpp"
#include "cli/page_opener_file.hpp"
#include "cli/page_server.hpp"
#include "cli/serve_page_bridge.hpp"
#include "cli/serve_page_events.hpp"
#include "commands/bridge_token.hpp"

namespace kivo {
namespace {

// The longest silence on an event stream, in milliseconds.
constexpr int kKeepAliveMs = 15000;
constexpr std::string_view kWebManifest =
    R"({"name":"Kivo Client","short_name":"Kivo","start_url":"/","display":"standalone",)"
    R"("background_color":"#06070b","theme_color":"#06070b","icons":[{"src":"/assets/brk.ico","sizes":"64x64"}]})";

// Another program of this machine may reach 127.0.0.1 too: it can send requests but cannot read the
// token, and a browser page of another site gives itself away by its Origin (and, reaching here
// through a name of its own, by its Host, which the server checks first). Both are checked on the
// request's head, before its body is read.
class Gate {
 public:
  Gate(std::string token, std::string origin) : token_(std::move(token)), origin_(std::move(origin)) {}

  // The refusal, or nothing when the request may pass.
  std::optional<PageResponse> check(const PageRequest& head, std::string_view given_token) const {
    if (auto origin = head.header("origin"); origin && *origin != origin_) return status_response(403, "Forbidden origin.\n");
    if (!token_matches(token_, given_token)) return status_response(401, "Missing or wrong token.\n");
    return std::nullopt;
  }

  // Gives an empty string when the header is absent or does not start with exactly "Bearer ".
  static std::string bearer(const PageRequest& head) {
    static constexpr std::string_view prefix = "Bearer ";
    auto header = head.header("authorization").value_or("");
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
  }

 private:
  std::string token_;
  std::string origin_;
};

// For replies that hold live data, which the browser must not answer from its cache.
PageResponse no_store(PageResponse response) {
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Runs on the stream's own server thread for as long as the browser stays connected.
void stream_events(EventStreams& streams, StreamWriter& out) {
  auto stream = streams.open();
  while (!stream->stopped()) {
    auto batch = stream->next(kKeepAliveMs);
    // A line that starts with a colon is a comment in the event stream format: the page sees no
    // event, but the write shows whether the browser is still there.
    const std::string chunk = batch ? fmt::format("data: {}\n\n", *batch) : std::string(":\n\n");
    // Asked again because stop() may have ended the wait in next(); without it one more keep-alive
    // would go out.
    if (stream->stopped() || !out.write(chunk)) break;
  }
  // Both ways out of the loop come here, so publish() no longer queues events for a browser that
  // has gone.
  streams.close(stream);
}

// Looks the path up among the files loaded at the start and does not touch the disk for a request.
// An unknown path gets 404.
PageResponse page_file(const PageFiles& files, const std::string& path) {
  const auto* file = files.find(path);
  if (!file) return status_response(404);
  PageResponse response;
  response.content_type = std::string(file->content_type);
  response.held_body = file->bytes;
  return response;
}

// Holds references only. The method is checked before the token, so a GET on /bridge/call gets 405
// whatever token it carries.
PageRouter page_router(const Gate& gate, ServePageBridge& bridge, EventStreams& streams, const PageFiles& files) {
  return [&gate, &bridge, &streams, &files](const PageRequest& head) -> PageRoute {
    if (head.path == "/bridge/call") {
      if (head.method != "POST") return PageRoute::refuse(status_response(405));
      if (auto refused = gate.check(head, Gate::bearer(head))) return PageRoute::refuse(*refused);
      // The handler runs later, once the body has been read; the checks above have seen only the
      // head.
      return PageRoute::checked_call([&bridge](const PageRequest& request) {
        PageResponse response;
        response.content_type = "application/json";
        response.body = bridge.handle(request.body);
        return no_store(std::move(response));
      });
    }
    if (head.method != "GET") return PageRoute::refuse(status_response(405));
    if (head.path == "/bridge/events") {
      // The token comes in the query here, since a browser's EventSource cannot set an
      // Authorization header.
      if (auto refused = gate.check(head, head.query_param("token"))) return PageRoute::refuse(*refused);
      return PageRoute::open_stream("text/event-stream", [&streams](StreamWriter& out) { stream_events(streams, out); });
    }
    if (head.path == "/manifest.json") {
      PageResponse response;
      response.content_type = "application/manifest+json";
      response.held_body = kWebManifest;
      return PageRoute::page(std::move(response));
    }
    // The page's files and the manifest are served without the token: the browser fetches them by
    // itself, and only the page's script can add it.
    return PageRoute::page(page_file(files, head.path));
  };
}

}  // namespace

int serve_page(CliRuntime& runtime, const ServePageOptions& options) {
  auto files = PageFiles::load(options.page_dir);
  if (!files) {
    std::fprintf(stderr, "kivoctl: no built page in %s (build the kivo_page target first): %s\n", options.page_dir.c_str(),
                 files.error().message().c_str());
    return 1;
  }
  // A new token for each run; an address kept from an earlier run is refused.
  const auto token = new_bridge_token();
  if (token.empty()) {
    std::fprintf(stderr, "kivoctl: no random source for the bridge token\n");
    return 1;
  }
  auto server = PageServer::listen(options.port);
  if (!server) {
    std::fprintf(stderr, "kivoctl: cannot listen on 127.0.0.1:%u: %s\n", unsigned(options.port), server.error().message().c_str());
    return 1;
  }
  // Asked of the server because options.port may be 0. The allowed origin and the printed address
  // both need the real number.
  const auto port = (*server)->port();

  EventStreams streams;
  runtime.events().set_listener([&streams](const std::string& name, const Json& payload) { streams.publish(name, payload); });
  ServePageBridge bridge(runtime.dispatcher(), options.pick_folder, options.save_file);
  const Gate gate(token, fmt::format("http://127.0.0.1:{}", port));

  const auto url = fmt::format("http://127.0.0.1:{}/?token={}", port, token);
  std::printf("%s\n", url.c_str());
  // A program that started kivoctl through a pipe waits for this line, which would otherwise stay
  // in the buffer.
  std::fflush(stdout);
  runtime.on_interrupt([&] {
    // Streams first: their threads may be waiting in next() for up to 15 seconds, and this lets
    // them leave before the server is stopped.
    streams.stop();
    (*server)->stop();
  });
  // The browser is started with the address of a file only this user can read, never with the token:
  // the arguments of every process are there for every user to read.
  std::optional<PageOpenerFile> opener_file;
  // A browser that does not open is only reported; the server runs on and the printed address can
  // be used by hand.
  if (options.open) {
    auto written = PageOpenerFile::write(runtime.app().folders, port, url);
    if (!written) {
      std::fprintf(stderr, "kivoctl: could not open a browser: %s\n", written.error().message().c_str());
    } else {
      // Moved to the outer variable so that it lasts until serve_page() returns and not just to
      // the end of this block.
      opener_file.emplace(std::move(*written));
      if (auto opened = runtime.app().opener->open_url(opener_file->url()); !opened)
        std::fprintf(stderr, "kivoctl: could not open a browser: %s\n", opened.error().c_str());
    }
  }

  (*server)->run(page_router(gate, bridge, streams, *files));
  streams.stop();
  // The listener refers to `streams`, a local; left in place, the next event would reach a
  // destroyed object.
  runtime.events().set_listener(nullptr);
  return 0;
}

void add_serve_page_cli(CLI::App& cli, CliRuntime& runtime) {
  auto* cmd = cli.add_subcommand("serve-page", "Serve the launcher page and its bridge on 127.0.0.1 for a browser");
  auto options = std::make_shared<ServePageOptions>();
  // Set before --page-dir is added, since capture_default_str() puts the current value into the
  // help text.
  options->page_dir = KIVO_PAGE_DIR;
  auto pick = std::make_shared<std::string>();
  auto save = std::make_shared<std::string>();
  cmd->add_option("--port", options->port, "port on 127.0.0.1 (0 or absent: a free one)");
  cmd->add_flag("--open", options->open, "open the page in the default browser");
  cmd->add_option("--pick-folder", *pick, "the folder the page's folder chooser answers");
  cmd->add_option("--save-file", *save, "the file the page's \"Save support file\" chooser answers (a full path)");
  cmd->add_option("--page-dir", options->page_dir, "the built page folder")->capture_default_str();
  cmd->callback([&runtime, options, pick, save] {
    // An option not given stays an empty optional, which the bridge answers as nothing chosen.
    if (!pick->empty()) options->pick_folder = *pick;
    if (!save->empty()) options->save_file = *save;
    runtime.exit_code = serve_page(runtime, *options);
  });
}

}  // namespace kivo
