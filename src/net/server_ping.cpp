/*
 * Chooses which address to probe and times one round trip to it, trying an ICMP echo first and a
 * TCP handshake only when the echo yields nothing. Both timings use the steady clock, so a change
 * of the system time cannot distort them.
 */
#include "net/server_ping.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kEchoPayload = "KivoPing";
constexpr milliseconds kEchoTimeout{1500};
constexpr milliseconds kConnectTimeout{1200};

uint32_t whole_ms_since(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  // Whole milliseconds are cut off, not rounded: 0.4 ms would give 0 and is raised to 1, while
  // 12.9 ms gives 12.
  return static_cast<uint32_t>(std::max<int64_t>(ms, 1));
}

// True when a TCP connection to address:port is established within kConnectTimeout.
bool tcp_connects(in_addr address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  // A non-blocking connect normally returns at once with EINPROGRESS; any other error skips the
  // wait and counts as not connected.
  if (!connected && errno == EINPROGRESS) {
    const auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
      // Recomputed on each pass, so a signal 500 ms in leaves 700 ms to wait rather than a fresh
      // 1200.
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd pfd{fd, POLLOUT, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 1) {
        int error = 0;
        socklen_t size = sizeof error;
        // A failed connect also makes the socket writable, so only a zero SO_ERROR proves the
        // connection was established.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

std::string ping_target(const std::optional<std::string>& host, const std::string& game_server,
                        const std::string& retired_game_server) {
  auto chosen = host ? std::string(trim(*host)) : std::string();
  if (chosen.empty() || chosen == retired_game_server) return game_server;
  return chosen;
}

std::optional<uint32_t> measure_ping(const std::string& address, const IcmpEcho& icmp, uint16_t tcp_port) {
  in_addr ipv4{};
  if (::inet_pton(AF_INET, address.c_str(), &ipv4) != 1) return std::nullopt;

  const auto echo_start = Clock::now();
  if (auto round_trip = icmp.echo(ipv4, kEchoPayload, kEchoTimeout))
    return *round_trip != 0 ? *round_trip : whole_ms_since(echo_start);

  // Timed afresh, so a 40 ms handshake after a 1500 ms echo time-out reports 40, not 1540.
  const auto connect_start = Clock::now();
  if (tcp_connects(ipv4, tcp_port)) return whole_ms_since(connect_start);
  return std::nullopt;
}

}  // namespace kivo
