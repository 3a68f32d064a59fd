/*
 * Starts `kivoctl serve-page` in the background and talks raw HTTP to it over loopback sockets.
 * The ServePage constructor prepares the page and a fake browser opener, launches the process
 * through a shell, then takes the port and token from the first line it prints. Its request
 * methods build on those two values, open a fresh Connection for every request and return the
 * response bytes unparsed, headers included. The destructor ends the process through stop(), which
 * a test can call earlier to check how it ended.
 */
#include "integration/cli/serve_page_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "support/shell_command.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // A peer that stops reading fills the socket buffers; this ends the blocked send after two
  // seconds instead of hanging the test.
  timeval limit{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

Connection::~Connection() { ::close(fd_); }

bool Connection::send(std::string_view bytes) {
  // A partial write counts as failure too. MSG_NOSIGNAL turns a write to a closed connection into
  // an error, where SIGPIPE would kill the test.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string Connection::receive(std::chrono::milliseconds limit, size_t enough) {
  std::string got;
  auto deadline = Clock::now() + limit;
  char chunk[4096];
  while (got.size() < enough) {
    // Each wait gets only what remains of the one deadline, so a peer that trickles bytes cannot
    // extend it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly close, negative an error such as a reset; both set closed_, while running
    // out of time does not.
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

std::string call_request(int port, const std::string& token, const std::string& body, const std::string& extra_headers) {
  // Each extra header must bring its own CRLF, since the text goes directly before the Connection
  // line.
  return fmt::format("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                     "Content-Type: application/json\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}",
                     port, token, body.size(), extra_headers, body);
}

ServePage::ServePage(const TempDir& scratch, const fs::path& deploy, const std::string& args, const std::string& prefix) {
  fs::create_directories(scratch / "page/assets");
  write_text(scratch / "page/index.html", "<!doctype html><title>page</title>");
  write_text(scratch / "page/assets/app.js", "console.log('page');\n");
  fs::create_directories(scratch / "run");
  fs::permissions(scratch / "run", fs::perms::owner_all);
  // exec keeps the shell's process id, so the recorded pid is that of the sleep and can be killed
  // later.
  write_text(scratch / "bin/xdg-open", fmt::format("#!/bin/sh\necho $$ > '{0}/opener.pid'\nprintf '%s\\n' \"$@\" > '{0}/opener.args'\n"
                                                   "exec sleep 30\n", scratch.path().string()));
  fs::permissions(scratch / "bin/xdg-open", static_cast<fs::perms>(0755));
  auto started = run_shell(fmt::format(
      "env -i PATH='{0}/bin':/usr/bin:/bin HOME='{0}/home' XDG_RUNTIME_DIR='{0}/run' KIVO_DEPLOY_CONFIG='{1}' "
      "ASAN_OPTIONS=detect_leaks=0 {4}'{2}/kivoctl' serve-page --page-dir '{0}/page' {3} > '{0}/out' 2> '{0}/err' & echo $!",
      scratch.path().string(), deploy.string(), KIVO_BIN_DIR, args, prefix));
  pid_ = std::stoi(started.out);
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && url_.empty(); std::this_thread::sleep_for(50ms)) {
    std::ifstream out(scratch / "out");
    std::getline(out, url_);
  }
  if (url_.empty()) return;
  port_ = std::atoi(url_.c_str() + url_.find(":", 7) + 1);
  token_ = url_.substr(url_.find("token=") + 6);
}

ServePage::~ServePage() { stop(); }

bool ServePage::stop() {
  // After a stop pid_ is 0, and kill() with 0 would signal the test's own process group.
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGINT);
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(50ms))
    if (::kill(pid_, 0) != 0 || run_shell(fmt::format("grep -q '^State:.*Z' /proc/{}/status", pid_)).status == 0) {
      run_shell(fmt::format("wait {} 2>/dev/null", pid_));
      pid_ = 0;
      return true;
    }
  ::kill(pid_, SIGKILL);
  pid_ = 0;
  return false;
}

long ServePage::rss_kib() const {
  std::ifstream status(fmt::format("/proc/{}/status", pid_));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

std::string ServePage::call(const Json& message) {
  Connection c(port_);
  c.send(call_request(port_, token_, message.dump()));
  return c.receive(20s);
}

std::string ServePage::get(const std::string& target, const std::string& extra_headers) {
  Connection c(port_);
  c.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: close\r\n\r\n", target, port_, extra_headers));
  return c.receive(10s);
}

}  // namespace kivo::testing
