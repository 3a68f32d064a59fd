/*
 * Runs the service: one or two HTTP servers on the loopback addresses, sharing one state behind a
 * single request handler. DevService holds an Impl that start() builds anew and stop() winds down;
 * most other methods pass their call on to one of its parts. start() opens keys, accounts and
 * catalogue, binds the port, derives the URLs from it, writes the deployment file and then lets
 * the servers accept. A request passes the planned faults, routing, the log and delivery, in that
 * order. Methods that use accounts, tokens, the catalogue or the signing key need a start() that
 * has created them.
 */
#include "devservice/dev_service.hpp"

#include <httplib.h>

#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "connection_drop.hpp"
#include "data_folder.hpp"
#include "demo_publisher.hpp"
#include "fault_plan.hpp"
#include "launcher_releases.hpp"
#include "loopback_address.hpp"
#include "routes.hpp"
#include "service_state.hpp"
#include "tls_material.hpp"

namespace kivo::devservice {
namespace {

// Enough workers for six parallel ranges per client plus idle keep-alive connections of several clients:
// the library gives each open connection a worker of its own.
constexpr size_t kWorkers = 48;
// 1 MiB; the library refuses a larger body with status 413.
constexpr size_t kMaxRequestBody = 1 << 20;

// Keeps a missing header (nullopt) apart from one with an empty value.
std::optional<std::string> header_value(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// One run's data, reached from the worker threads through the handler. The listener threads refer
// to the servers, and a std::thread must not be destroyed while joinable, so DevService::stop()
// has to run before an Impl with listeners is dropped.
struct DevService::Impl {
  ServiceState state;
  LoopbackAddress address;
  std::optional<TlsFiles> tls;
  uint16_t port = 0;
  std::string origin;
  std::vector<std::string> download_hosts;
  FaultPlan faults;
  RequestLog log;
  StopSignal stop;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> listeners;
  DemoPublisher demo;
  std::optional<SigningKey> signing_key;

  std::unique_ptr<httplib::Server> make_server();
  Status bind(const Options& options);
  void handle(const httplib::Request& req, httplib::Response& res);
  Status write_deploy_file() const;
  Status start(Options options);
};

// Chooses the kind of server by `tls`, which must therefore be set before bind() calls this.
std::unique_ptr<httplib::Server> DevService::Impl::make_server() {
  std::unique_ptr<httplib::Server> server;
  if (tls)
    server = std::make_unique<httplib::SSLServer>(tls->server_cert.c_str(), tls->server_key.c_str());
  else
    server = std::make_unique<httplib::Server>();
  // Each server has its own pool, so with both loopback families bound there can be 96 workers.
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server->set_keep_alive_max_count(1000);
  server->set_read_timeout(30);
  server->set_write_timeout(30);
  server->set_payload_max_length(kMaxRequestBody);
  server->set_tcp_nodelay(true);
  // One handler takes all paths, as route() does the dispatching; HEAD requests reach it through
  // the Get entry. It keeps a pointer to this Impl, which must outlive the servers.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  return server;
}

// Settles the port and what is derived from it, the origin and the download hosts. Moving
// catalogue URLs, the demo publisher and the deployment file use these, so they come later.
Status DevService::Impl::bind(const Options& options) {
  auto primary = make_server();
  if (!primary->is_valid()) return fail(LauncherError::other("cannot set up the TLS server (certificate or key unusable)"));
  // Both ways of binding are brought to one number: the port in use, or -1 on failure. With port 0
  // the system picks a free one.
  int bound = options.port == 0 ? primary->bind_to_any_port(address.bind_host)
                                : (primary->bind_to_port(address.bind_host, options.port) ? options.port : -1);
  if (bound <= 0)
    return fail(LauncherError::io(fmt::format("cannot listen on {}:{} (address in use?)", address.url_host, options.port)));
  port = static_cast<uint16_t>(bound);
  servers.push_back(std::move(primary));
  // The other loopback family answers too where the machine has it, so "localhost" reaches the service
  // whichever address it resolves to first.
  auto sibling = make_server();
  // The sibling has to use the primary's port, since the origin and download hosts carry one port.
  // Failing to bind it is not an error.
  bool sibling_bound = sibling->bind_to_port(address.sibling_bind_host, port);
  if (sibling_bound) servers.push_back(std::move(sibling));
  const char* scheme = tls ? "https" : "http";
  origin = fmt::format("{}://{}:{}", scheme, address.url_host, port);
  // The order matters: entry 0, the localhost one, is the base of download_url() and of the demo's
  // URLs. On port 47861 the list is localhost:47861, then the sibling's host with that port, or
  // the primary's host when no sibling is bound.
  download_hosts = {fmt::format("localhost:{}", port),
                    fmt::format("{}:{}", sibling_bound ? address.sibling_url_host : address.url_host, port)};
  return {};
}

void DevService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here; left in place, the library would cut the already ranged body again.
  const_cast<httplib::Request&>(req).ranges.clear();
  // The command line may have changed accounts or published a release since the last request. A file
  // that cannot be read again keeps the state already loaded.
  (void)state.accounts->refresh();
  (void)state.catalogue->refresh();
  auto fault = faults.take(req.method, req.path);
  // The status stays 0 until there is a reply, so a dropped connection is logged with 0.
  LoggedRequest entry{req.method, req.path, header_value(req, "Host").value_or(""), header_value(req, "Range"),
                      req.has_header("Authorization"), 0};
  if (fault && fault->delay.count() > 0 && !stop.wait_for(fault->delay)) fault->drop_connection = true;
  if (fault && fault->drop_connection) {
    log.record(std::move(entry));
    drop_connection(req);
    // When drop_connection() cannot find the socket it does nothing, and this status is what the
    // client gets.
    res.status = 500;
    return;
  }
  Reply reply;
  if (fault && fault->status) {
    // A planned status replaces the answer without its side effects; only a 416 needs the file's size.
    bool file_size_needed = *fault->status == 416 && (req.method == "GET" || req.method == "HEAD");
    reply = fault_reply(*fault, file_size_needed ? route(state, req, false) : Reply{});
  } else {
    // Faults without a status come here too, such as a plain delay or one that makes route()
    // ignore the Range header.
    reply = route(state, req, fault && fault->ignore_range);
  }
  entry.status = reply.status;
  // Logged before delivery, so a test that has received its answer finds the request in the log.
  log.record(std::move(entry));
  deliver(reply, res, fault, stop);
}

Status DevService::Impl::write_deploy_file() const {
  Json deploy{{"service_origin", origin},
              {"download_hosts", download_hosts},
              {"game_server", "127.0.0.1"},
              {"registration_url", origin + "/register"}};
  if (tls) deploy["ca_file"] = tls->ca_cert.string();
  deploy["update_endpoints"] = launcher_update_endpoints(origin, download_hosts);
  deploy["update_public_key"] = signing_key->public_key_base64();
  return write_json_file(state.options.data_dir / "deploy.json", deploy, 0644);
}

DevService::DevService() : impl_(std::make_unique<Impl>()) {}

DevService::~DevService() { stop(); }

Status DevService::start(Options options) {
  if (running()) return fail(LauncherError::conflict("the service is already running"));
  // Each run gets a new Impl: the faults, log and addresses of the last one go, and with them its
  // stop signal, which stop() left set.
  impl_ = std::make_unique<Impl>();
  auto started = impl_->start(std::move(options));
  // A failed start may already have bound sockets; stop() releases them.
  if (!started) stop();
  return started;
}

Status DevService::Impl::start(Options options) {
  auto& impl = *this;
  auto address = loopback_address(options.host);
  if (!address) return fail(address.error());
  impl.address = *address;
  auto previous = prepare_data_folder(options.data_dir, options.reset);
  if (!previous) return fail(previous.error());
  if (options.https) {
    auto tls = ensure_tls_material(options.data_dir / "tls");
    if (!tls) return fail(tls.error());
    impl.tls = *tls;
  }
  auto key = SigningKey::load_or_create(options.data_dir / "launcher-signing.key");
  if (!key) return fail(key.error());
  impl.signing_key = *key;
  if (auto s = write_file(options.data_dir / "launcher-signing.pub", key->public_key_file()); !s) return fail(s.error());
  auto& state = impl.state;
  state.options = options;
  state.www_dir = options.data_dir / "www";
  auto tokens = SessionTokens::open(options.data_dir / "token-secret");
  if (!tokens) return fail(tokens.error());
  state.tokens = std::move(*tokens);
  auto accounts = AccountStore::open(options.data_dir / "accounts.json", options.password_iterations);
  if (!accounts) return fail(accounts.error());
  state.accounts = std::move(*accounts);
  state.catalogue = std::make_unique<CatalogueStore>(options.data_dir);
  if (auto s = state.catalogue->load(); !s) return fail(s.error());
  if (auto s = impl.bind(options); !s) return fail(s.error());
  // Needs the loaded catalogue and the bound port. It runs before the demo is prepared, which does
  // not replace an existing catalogue.
  if (auto s = move_catalogue_urls(*state.catalogue, impl.origin, impl.download_hosts); !s) return fail(s.error());
  if (auto s = impl.demo.prepare(state, fmt::format("{}://{}", tls ? "https" : "http", impl.download_hosts[0])); !s)
    return fail(s.error());
  if (options.demo_account)
    if (auto s = ensure_demo_account(*state.accounts, options.data_dir); !s) return fail(s.error());
  // Written once keys, accounts and catalogue are ready, since clients may be waiting for this
  // file to appear.
  if (auto s = impl.write_deploy_file(); !s) return fail(s.error());
  // The capture refers to the server object itself, which stays in place until stop() has joined
  // the thread. The wait below takes up to about 5 seconds per server: 1000 tries of 5 ms.
  for (auto& server : impl.servers) impl.listeners.emplace_back([&s = *server] { s.listen_after_bind(); });
  // The library ignores stop() until its accept loop runs; a stop() right after start() would then wait
  // forever for the listener.
  for (auto& server : impl.servers)
    for (int tries = 0; !server->is_running() && tries < 1000; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return {};
}

// The signal is set first so that waits inside handlers can end, then the servers leave their
// accept loops, the threads are joined, and the servers they refer to are destroyed last. The Impl
// itself stays, so the log and the origin can still be read afterwards. A second call finds both
// lists empty.
void DevService::stop() {
  if (!impl_) return;
  impl_->stop.set(true);
  for (auto& server : impl_->servers) server->stop();
  for (auto& listener : impl_->listeners)
    if (listener.joinable()) listener.join();
  impl_->listeners.clear();
  impl_->servers.clear();
}

bool DevService::running() const { return impl_ && !impl_->listeners.empty(); }
std::string DevService::origin() const { return impl_->origin; }
uint16_t DevService::port() const { return impl_->port; }
std::string DevService::url(std::string_view path) const { return impl_->origin + std::string(path); }
// at(0) throws std::out_of_range as long as no port has been bound.
std::string DevService::download_url(std::string_view path) const {
  return fmt::format("{}://{}{}", impl_->tls ? "https" : "http", impl_->download_hosts.at(0), path);
}
std::vector<std::string> DevService::download_hosts() const { return impl_->download_hosts; }
std::filesystem::path DevService::data_dir() const { return impl_->state.options.data_dir; }
std::filesystem::path DevService::www_dir() const { return impl_->state.www_dir; }
// Empty when the service runs without TLS.
std::filesystem::path DevService::ca_file() const { return impl_->tls ? impl_->tls->ca_cert : std::filesystem::path(); }
std::filesystem::path DevService::deploy_file() const { return impl_->state.options.data_dir / "deploy.json"; }

Result<Json> DevService::put_account(const AccountSpec& spec) {
  auto account = impl_->state.accounts->put(spec);
  if (!account) return fail(account.error());
  return account_profile(*account);
}

// The token names the account by its id, not by its user name. A lifetime of 3600 sets the end an
// hour from now; a negative one such as -60 wraps in unsigned arithmetic and sets it a minute in
// the past.
Result<std::string> DevService::issue_token(std::string_view username, std::chrono::seconds lifetime) const {
  auto account = impl_->state.accounts->find_by_name(username);
  if (!account) return fail(LauncherError::not_found(fmt::format("no account '{}'", username)));
  auto now = unix_now();
  return impl_->state.tokens->issue(std::to_string(account->id), now, now + static_cast<uint64_t>(lifetime.count()));
}

// No account is looked up and no times are set here; the payload goes to the signer as given.
std::string DevService::sign_token(const Json& payload) const { return impl_->state.tokens->sign(payload); }

Status DevService::set_catalogue(const Json& catalogue) { return set_catalogue_text(catalogue.dump(2)); }
Status DevService::set_catalogue_text(std::string text) { return impl_->state.catalogue->set_catalogue_text(std::move(text)); }
std::string DevService::catalogue_text() const { return impl_->state.catalogue->catalogue_text(); }
Status DevService::set_feed(const Json& feed) { return impl_->state.catalogue->set_feed_override(feed); }
// The status is dropped, so the caller does not learn of a failed save.
void DevService::clear_feed_override() { (void)impl_->state.catalogue->set_feed_override(std::nullopt); }

void DevService::serve_file(std::string url_path, std::filesystem::path file) {
  impl_->state.files.set(std::move(url_path), std::move(file));
}

void DevService::add_fault(Fault fault) { impl_->faults.add(std::move(fault)); }
void DevService::clear_faults() { impl_->faults.clear(); }
std::vector<LoggedRequest> DevService::requests() const { return impl_->log.entries(); }
void DevService::clear_requests() { impl_->log.clear(); }

std::optional<DemoRelease> DevService::demo_release() const { return impl_->demo.current(); }
Result<DemoRelease> DevService::publish_next_version() { return impl_->demo.publish_next(impl_->state); }

// The empty path makes download_url() return just scheme, host and port, which serve as the URL
// prefix of the release.
Result<LauncherRelease> DevService::publish_launcher(const LauncherReleaseSpec& spec) {
  return publish_launcher_release(impl_->state.www_dir, download_url(""), *impl_->signing_key, spec);
}
std::string DevService::update_public_key() const { return impl_->signing_key->public_key_base64(); }
std::filesystem::path DevService::signing_public_key_file() const { return data_dir() / "launcher-signing.pub"; }

}  // namespace kivo::devservice
