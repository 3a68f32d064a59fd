#pragma once
#include <cstdint>

namespace kivo::testing {

// A loopback TCP port nothing listens on at the moment of the call (connections to it are refused).
uint16_t free_loopback_port();
// Whether something accepts connections on that loopback port now.
bool accepts_connections(uint16_t port);

}  // namespace kivo::testing
