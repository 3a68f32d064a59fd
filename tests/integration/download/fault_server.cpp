#include "fault_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace kivo::testing {
namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim_spaces(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Accepts the text only if all of it is digits that fit 64 bits: "12x", "-5", an empty text and an
// overflowing number all give nothing.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// The stored names are lower-case, so a name passed with capitals is not found.
std::optional<std::string> FaultServer::Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// "bytes=100-199" gives 100 and 199, "bytes=100-" gives 100 and no end. Suffix ranges such as
// "bytes=-5" and lists such as "bytes=0-1,5-6" fail to parse as numbers and give nothing, so serve
// answers them with the whole package.
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> FaultServer::Request::range() const {
  auto value = header("range");
  if (!value || !value->starts_with("bytes=")) return std::nullopt;
  std::string_view spec = std::string_view(*value).substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = number(spec.substr(0, dash));
  if (!first) return std::nullopt;
  auto rest = spec.substr(dash + 1);
  if (rest.empty()) return std::make_pair(*first, std::optional<uint64_t>());
  auto last = number(rest);
  if (!last) return std::nullopt;
  return std::make_pair(*first, std::optional<uint64_t>(*last));
}

FaultServer::FaultServer(std::string package) : package_(std::move(package)) {
  listen_fd_ = open_listener(0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

int FaultServer::open_listener(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  return fd;
}

void FaultServer::stop_listening() {
  const int fd = listen_fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void FaultServer::listen_again() {
  if (listen_fd_ < 0) listen_fd_ = open_listener(port_);
}

FaultServer::~FaultServer() {
  stopping_ = true;
  acceptor_.join();
  stop_listening();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string FaultServer::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

void FaultServer::on_request(std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<FaultServer::Request> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can walk it while connections go on logging.
  return log_;
}

std::vector<std::string> FaultServer::ranges() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.header("range").value_or(""));
  return out;
}

FaultServer::Reply FaultServer::serve(const Request& request) const {
  Reply reply;
  const uint64_t total = package_.size();
  auto range = request.range();
  if (!range) {
    reply.body = package_;
    return reply;
  }
  auto [first, last] = *range;
  // This also catches an empty package, where total - 1 below would wrap around.
  if (first >= total) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", total));
    return reply;
  }
  // The end is inclusive and clamped: for 100 bytes, "bytes=90-400" becomes 90-99, which is 10
  // bytes.
  uint64_t end = std::min(last.value_or(total - 1), total - 1);
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, end, total));
  reply.body = package_.substr(first, end - first + 1);
  return reply;
}

FaultServer::Reply FaultServer::serve_crawling_until(const Request& request, const std::atomic<bool>& released) const {
  Reply r = serve(request);
  // The flag is captured by reference and must outlive the reply. Until it is set, each 64 KiB
  // piece waits 30 ms, about 2 MiB per second on each connection.
  r.before_piece = [&released] {
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  return r;
}

void FaultServer::accept_loop() {
  while (!stopping_) {
    const int listener = listen_fd_;
    if (listener < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

bool FaultServer::send_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (stopping_) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an error; otherwise
    // SIGPIPE would end the test process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FaultServer::serve_connection(int fd) {
  std::string pending;
  for (;;) {
    // Read one request head.
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (stopping_) return (void)::close(fd);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(fd);
      pending.append(buf, static_cast<size_t>(n));
    }
    std::string head = pending.substr(0, head_end);
    pending.erase(0, head_end + 4);
    Request request;
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      if (auto colon = line.find(':'); colon != std::string::npos)
        request.headers[lower(trim_spaces(line.substr(0, colon)))] = trim_spaces(line.substr(colon + 1));
      pos = e + 2;
    }
    std::function<Reply(const Request&)> handler;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(request);
      handler = handler_;
    }
    Reply reply = handler ? handler(request) : serve(request);
    if (reply.drop_connection) return (void)::close(fd);
    std::string out = fmt::format("HTTP/1.1 {} X\r\n", reply.status);
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.announce_length) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
    bool keep_alive = reply.announce_length && !reply.cut_after;
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!send_all(fd, out.data(), out.size())) return (void)::close(fd);
    size_t limit = std::min<uint64_t>(reply.body.size(), reply.cut_after.value_or(reply.body.size()));
    if (request.method == "HEAD") limit = 0;
    constexpr size_t kPiece = 64 * 1024;
    for (size_t sent = 0; sent < limit;) {
      if (reply.piece_delay.count() > 0) std::this_thread::sleep_for(reply.piece_delay);
      if (reply.before_piece) reply.before_piece();
      size_t n = std::min(kPiece, limit - sent);
      if (!send_all(fd, reply.body.data() + sent, n)) return (void)::close(fd);
      served_ += n;
      sent += n;
    }
    if (!keep_alive) {
      ::shutdown(fd, SHUT_WR);
      return (void)::close(fd);
    }
  }
}

std::string make_package(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The seed has 32 bits, so it cannot cancel the constant's upper half. The state thus never
  // starts at zero, from which the shifts and XORs would produce only zeros.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each state supplies eight bytes, lowest first; the second bound trims the last group, so a
    // size of 10 takes two bytes from the second state.
    for (size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>(x >> (8 * b));
  }
  return out;
}

}  // namespace kivo::testing
