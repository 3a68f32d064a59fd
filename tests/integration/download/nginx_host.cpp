/*
 * Hosts the test packages by running nginx as a child process for the lifetime of one object. The
 * constructor picks a port, writes a configuration into the work folder, spawns nginx and waits
 * until the port answers; the destructor stops and reaps it. The access log is the only channel
 * back to the tests: its format is set in the configuration and parsed again in logged_ranges(),
 * so the two must change together.
 */
#include "nginx_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kivo::testing {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// The address leaves the port at 0, so bind lets the kernel choose a free one and getsockname
// reads it back. The socket is closed again so that nginx can listen there.
uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts_connections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool NginxHost::available() { return ::access(kNginx, X_OK) == 0; }

NginxHost::NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, const std::string& slow_rate)
    : work_(work), port_(free_loopback_port()) {
  // Also creates work_ itself, which must exist before the configuration can be written into it.
  std::filesystem::create_directories(work_ / "temp");
  const auto w = work_.string();
  // With daemon and master process off, the spawned pid is the server itself, so the destructor's
  // signals and waitpid reach it. Doubled braces are fmt's escape for single ones. The stream is a
  // temporary that closes at the end of the statement, so the configuration is on disk before
  // nginx starts.
  std::ofstream(work_ / "nginx.conf") << fmt::format(R"(daemon off;
master_process off;
pid {w}/nginx.pid;
error_log {w}/error.log;
events {{ worker_connections 256; }}
http {{
  log_format ranges '$uri $http_range';
  access_log {w}/access.log ranges;
  client_body_temp_path {w}/temp/body;
  proxy_temp_path {w}/temp/proxy;
  fastcgi_temp_path {w}/temp/fastcgi;
  uwsgi_temp_path {w}/temp/uwsgi;
  scgi_temp_path {w}/temp/scgi;
  sendfile on;
  server {{
    listen 127.0.0.1:{port};
    location /fast/ {{ alias {root}/; }}
    location /slow/ {{ alias {root}/; limit_rate {rate}; }}
  }}
}}
)", fmt::arg("w", w), fmt::arg("port", port_), fmt::arg("root", root.string()), fmt::arg("rate", slow_rate));
  const std::string conf = (work_ / "nginx.conf").string();
  const std::string error_log = (work_ / "error.log").string();
  std::vector<std::string> args{kNginx, "-p", w, "-c", conf, "-e", error_log};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // On failure pid_ stays -1, which started() reports as false and the destructor takes as nothing
  // to stop.
  if (::posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) return;
  pid_ = pid;
  // Polls for up to 500 times 10 ms, about five seconds, so that the first request finds a
  // listener.
  for (int i = 0; i < 500 && !accepts_connections(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NginxHost::~NginxHost() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Gives nginx about five seconds to obey SIGTERM. After that SIGKILL ends it, and the blocking
  // waitpid still reaps it.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string NginxHost::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

std::vector<std::string> NginxHost::logged_ranges() const {
  std::ifstream log(work_ / "access.log");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(log, line)) {
    // "/fast/brakka.zip bytes=0-0" yields "bytes=0-0". For a request without a Range header nginx
    // writes "-" itself.
    auto space = line.find(' ');
    out.push_back(space == std::string::npos ? "-" : line.substr(space + 1));
  }
  return out;
}

}  // namespace kivo::testing
