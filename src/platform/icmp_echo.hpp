#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {

// One ICMP echo request and its reply. Tests hand in other implementations (no ICMP at all, a fixed
// round-trip time).
class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // Sends one echo request carrying `payload` to `address` and waits up to `timeout` for the matching
  // reply. The round-trip time in whole milliseconds (0 for less than one), or nothing when no ICMP
  // socket could be opened, nothing answered in time or the answer was not an echo reply.
  virtual std::optional<uint32_t> echo(in_addr address, std::string_view payload,
                                       std::chrono::milliseconds timeout) const = 0;
};

// An ICMP datagram socket where net.ipv4.ping_group_range lets this user open one, else a raw ICMP
// socket where the process may open one.
class SocketIcmpEcho final : public IcmpEcho {
 public:
  std::optional<uint32_t> echo(in_addr address, std::string_view payload,
                               std::chrono::milliseconds timeout) const override;
};

}  // namespace kivo
