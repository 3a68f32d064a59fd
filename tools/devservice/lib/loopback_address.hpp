#pragma once
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo::devservice {

// Where the service listens: the address to bind and how URLs name it.
struct LoopbackAddress {
  std::string bind_host;  // "127.0.0.1" or "::1"
  std::string url_host;   // "127.0.0.1" or "[::1]"
  // The other loopback family, also served when the machine has it ("::1" for "127.0.0.1" and back).
  std::string sibling_bind_host;
  std::string sibling_url_host;
};

// Accepts 127.0.0.1, ::1 (also written [::1]) and localhost; everything else is refused, because the
// service hands out test accounts and must never be reachable from another machine.
Result<LoopbackAddress> loopback_address(std::string_view host);

}  // namespace kivo::devservice
