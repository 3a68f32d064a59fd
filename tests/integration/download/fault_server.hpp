#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivo::testing {

// A deliberately small HTTP/1.1 server on 127.0.0.1 that serves one package and can misbehave in every
// way a package host does: wrong statuses, ignored ranges, cut or slow bodies, dropped connections.
class FaultServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::optional<std::string> header(const std::string& lower_name) const;
    // "bytes=A-B" or "bytes=A-": A and B (absent for an open end).
    std::optional<std::pair<uint64_t, std::optional<uint64_t>>> range() const;
  };

  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool announce_length = true;              // false: no Content-Length, the body ends with the connection
    std::optional<uint64_t> cut_after;        // close the connection after this many body bytes
    std::chrono::milliseconds piece_delay{0};  // wait before each 64 KiB piece
    std::function<void()> before_piece;        // runs before each piece, after the delay
    bool drop_connection = false;              // close the connection without any answer
  };

  explicit FaultServer(std::string package);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/brakka.zip") const;
  const std::string& package() const { return package_; }

  // Serves the package as a well-behaved host: 206 with Content-Range for a range, 416 past the end, else 200.
  Reply serve(const Request& request) const;
  // The same, but each piece crawls until `released` reads true, so a download cannot end before the
  // test acts on it however slowly a loaded machine runs the test; after that the rest comes at once.
  Reply serve_crawling_until(const Request& request, const std::atomic<bool>& released) const;
  // The host goes down (connections to its port are refused) and comes back on the same port.
  void stop_listening();
  void listen_again();
  // Replaces the behaviour; called on connection threads, so it must be thread-safe.
  void on_request(std::function<Reply(const Request&)> handler);

  std::vector<Request> requests() const;
  // Body bytes sent so far, over every connection: what the host served.
  uint64_t served() const { return served_; }
  // The "Range" values of the requests seen so far ("" when a request had none).
  std::vector<std::string> ranges() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool send_all(int fd, const char* data, size_t size);

  std::string package_;
  int open_listener(uint16_t port);
  std::atomic<int> listen_fd_{-1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> served_{0};
  mutable std::mutex mutex_;
  std::function<Reply(const Request&)> handler_;
  std::vector<Request> log_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Deterministic bytes that differ at every offset, so a chunk written to the wrong place shows.
std::string make_package(size_t size, uint32_t seed = 7);

}  // namespace kivo::testing
