#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/icmp_echo.hpp"

namespace kivo {

// The address the latency probe measures: `host` trimmed; absent or blank → the current game server;
// the retired server's address → the current one; anything else unchanged.
std::string ping_target(const std::optional<std::string>& host, const std::string& game_server,
                        const std::string& retired_game_server);

// One ICMP echo ("KivoPing", 1500 ms), and when that gets no reply the time to open a TCP connection to
// `tcp_port` (1.2 s). Milliseconds, at least 1, or nothing when unreachable or `address` is not a dotted
// IPv4 address (no name lookup is ever made). Blocks for at most about 2.7 s.
std::optional<uint32_t> measure_ping(const std::string& address, const IcmpEcho& icmp, uint16_t tcp_port);

}  // namespace kivo
