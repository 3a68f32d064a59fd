/*
 * Runs a real nginx as a child process and reads back from its access log what it served. The
 * constructor settles the port, writes the configuration into the work directory and calls
 * start(). After that, stop() and start() can alternate, because both keep the same configuration
 * and port. The log format set in that configuration has three space-separated fields, and
 * logged_ranges() and served_bytes() depend on that order.
 */
#include "nginx_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/loopback_port.hpp"
#include "support/shell_command.hpp"

namespace kivo::testing {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

}  // namespace

bool NginxHost::available() { return ::access(kNginx, X_OK) == 0; }

NginxHost::NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, const std::string& slow_rate)
    : NginxHost(work, root, Options{slow_rate}) {}

NginxHost::NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, Options options)
    : work_(work), options_(std::move(options)) {
  if (options_.port == 0) options_.port = free_loopback_port();
  // nginx creates temp/body and its siblings itself, but not their parent. This call also creates
  // the work directory that the configuration is written to.
  std::filesystem::create_directories(work_ / "temp");
  const auto w = work_.string();
  std::string listen = fmt::format("{}:{}", options_.address, options_.port);
  std::string tls;
  if (options_.tls_http2) {
    // The certificate covers both the name localhost and the address, so either form of url()
    // matches it.
    run_shell(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                          "-addext subjectAltName=DNS:localhost,IP:{} -keyout '{w}/key.pem' -out '{w}/cert.pem' 2>/dev/null",
                          options_.address, fmt::arg("w", w)));
    listen += " ssl http2";
    tls = fmt::format("ssl_certificate {w}/cert.pem; ssl_certificate_key {w}/key.pem;", fmt::arg("w", w));
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // start(). With "daemon off" and "master_process off" the spawned process is the server itself,
  // so signals and running() act on it directly.
  std::ofstream(work_ / "nginx.conf") << fmt::format(R"(daemon off;
master_process off;
pid {w}/nginx.pid;
error_log {w}/error.log;
events {{ worker_connections 256; }}
http {{
  log_format served '$uri $http_range $body_bytes_sent';
  access_log {w}/access.log served;
  client_body_temp_path {w}/temp/body;
  proxy_temp_path {w}/temp/proxy;
  fastcgi_temp_path {w}/temp/fastcgi;
  uwsgi_temp_path {w}/temp/uwsgi;
  scgi_temp_path {w}/temp/scgi;
  sendfile on;
  server {{
    listen {listen};
    {tls}
    location /fast/ {{ alias {root}/; }}
    location /slow/ {{ alias {root}/; limit_rate {rate}; }}
  }}
}}
)", fmt::arg("w", w), fmt::arg("listen", listen), fmt::arg("tls", tls), fmt::arg("root", root.string()),
    fmt::arg("rate", options_.slow_rate));
  start();
}

void NginxHost::start() {
  if (started()) return;
  const auto w = work_.string();
  // A pid file left by a killed nginx would end the wait below at once.
  std::filesystem::remove(work_ / "nginx.pid");
  std::vector<std::string> argv = options_.prefix;
  for (std::string arg : {std::string(kNginx), std::string("-p"), w, std::string("-c"), (work_ / "nginx.conf").string(),
                          std::string("-e"), (work_ / "error.log").string()})
    argv.push_back(arg);
  program_ = std::make_unique<SpawnedProgram>(argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                                              work_ / "stdout", work_ / "stderr");
  // nginx writes its pid file once it listens.
  for (int i = 0; i < 500 && !std::filesystem::exists(work_ / "nginx.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void NginxHost::stop() {
  if (!program_) return;
  // On SIGTERM nginx shuts down fast, cutting open transfers instead of finishing them.
  program_->signal(SIGTERM);
  (void)program_->wait_for(std::chrono::seconds(5));
  program_.reset();  // one that did not stop in time is killed
}

NginxHost::~NginxHost() { stop(); }

std::string NginxHost::url(const std::string& path) const {
  const bool named = options_.tls_http2 && options_.address == "127.0.0.1";
  return fmt::format("{}://{}:{}{}", options_.tls_http2 ? "https" : "http", named ? "localhost" : options_.address,
                     options_.port, path);
}

std::vector<std::string> NginxHost::logged_ranges(std::string_view path) const {
  std::ifstream log(work_ / "access.log");
  std::vector<std::string> out;
  std::string uri, range, bytes;
  // The line "/fast/brakka.zip bytes=0-0 1" yields "bytes=0-0". nginx logs a request when it ends,
  // so a running transfer is not listed yet.
  while (log >> uri >> range >> bytes)
    if (path.empty() || uri == path) out.push_back(range);
  return out;
}

uint64_t NginxHost::served_bytes() const {
  std::ifstream log(work_ / "access.log");
  uint64_t served = 0;
  std::string uri, range, bytes;
  while (log >> uri >> range >> bytes) served += std::stoull(bytes);
  return served;
}

}  // namespace kivo::testing
