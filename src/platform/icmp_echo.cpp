/*
 * Measures one ping round trip. echo() opens a socket, sends a single request and then polls until
 * a packet passes both the sender check and is_our_reply, or the deadline goes by. Each call has
 * its own socket, closed by Socket on every return path; the sequence counter is the only state
 * that calls share.
 */
#include "platform/icmp_echo.hpp"

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kIcmpHeaderSize = 8;

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts. The bytes 08 00
// 00 00 00 01 00 02 add up to 0x0803, which gives 0xF7FC.
uint16_t internet_checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
  // An odd last byte counts as the high half of a word padded with zero.
  if (size % 2) sum += uint32_t(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // One fold may carry again: 0x1FFFE becomes 0x10000 and then 1, hence the loop before this.
  return static_cast<uint16_t>(~sum);
}

std::string echo_request(uint16_t id, uint16_t sequence, std::string_view payload) {
  std::string packet(kIcmpHeaderSize, '\0');
  packet[0] = static_cast<char>(kEchoRequest);
  packet[4] = static_cast<char>(id >> 8);
  packet[5] = static_cast<char>(id & 0xFF);
  packet[6] = static_cast<char>(sequence >> 8);
  packet[7] = static_cast<char>(sequence & 0xFF);
  packet.append(payload);
  // Bytes 2 and 3 must still be zero here, since the checksum is taken over the whole message with
  // its own field empty.
  auto sum = internet_checksum(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
  packet[2] = static_cast<char>(sum >> 8);
  packet[3] = static_cast<char>(sum & 0xFF);
  return packet;
}

struct Socket {
  int fd = -1;
  bool raw = false;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// A datagram socket needs no privilege but only exists where ping_group_range admits our group; a raw
// socket needs CAP_NET_RAW.
void open_icmp_socket(Socket& s) {
  // SOCK_CLOEXEC keeps the socket out of programs the launcher starts meanwhile.
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.fd >= 0) return;
  s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  s.raw = s.fd >= 0;
}

// The ICMP message inside a received packet: raw sockets deliver the IP header too.
std::string_view icmp_message(std::string_view packet, bool raw) {
  if (!raw) return packet;
  if (packet.empty()) return {};
  // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes. A
  // length beyond the packet yields an empty message, which is_our_reply turns down.
  size_t header = (static_cast<unsigned char>(packet[0]) & 0x0F) * 4u;
  return header <= packet.size() ? packet.substr(header) : std::string_view{};
}

// A datagram socket's kernel rewrites the identifier and filters replies by it; a raw socket sees every
// ICMP packet of the host (on loopback also our own request), so the identifier is checked there.
bool is_our_reply(std::string_view message, bool raw, uint16_t id, uint16_t sequence, std::string_view payload) {
  if (message.size() < kIcmpHeaderSize) return false;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(message[i]); };
  if (byte(0) != kEchoReply || byte(1) != 0) return false;
  if (raw && (byte(4) << 8 | byte(5)) != id) return false;
  if ((byte(6) << 8 | byte(7)) != sequence) return false;
  // The payload must come back unchanged and in full, so a reply cut off by the receive buffer
  // does not match.
  return message.substr(kIcmpHeaderSize) == payload;
}

}  // namespace

std::optional<uint32_t> SocketIcmpEcho::echo(in_addr address, std::string_view payload,
                                             std::chrono::milliseconds timeout) const {
  // Raw sockets of one process all use the same identifier, so the sequence is what tells
  // concurrent calls apart. It wraps to 0 after 65535.
  static std::atomic<uint16_t> next_sequence{1};
  Socket s;
  open_icmp_socket(s);
  if (s.fd < 0) return std::nullopt;
  const auto id = static_cast<uint16_t>(::getpid());
  const auto sequence = next_sequence.fetch_add(1);
  auto request = echo_request(id, sequence, payload);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  // Taken before sending, so that the time spent in sendto counts and a fast reply cannot precede
  // it.
  const auto sent_at = Clock::now();
  const auto deadline = sent_at + timeout;
  if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return std::nullopt;
  std::array<char, 1500> buffer{};
  for (;;) {
    // Worked out afresh each round, so unrelated packets and interrupted waits cannot stretch the
    // timeout. The cast rounds down, so less than a millisecond left ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{s.fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // Zero means poll ran out of time and a negative value here means a signal; both return to the
    // deadline check.
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t got = ::recvfrom(s.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // Replies from other hosts reach a raw socket too.
    if (from.sin_addr.s_addr != address.s_addr) continue;
    auto message = icmp_message(std::string_view(buffer.data(), static_cast<size_t>(got)), s.raw);
    if (!is_our_reply(message, s.raw, id, sequence, payload)) continue;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count();
    return static_cast<uint32_t>(elapsed);
  }
}

}  // namespace kivo
