/*
 * Maps the accepted host spellings to fixed addresses by exact text comparison, without any name
 * lookup.
 */
#include "loopback_address.hpp"

#include <fmt/format.h>

namespace kivo::devservice {

Result<LoopbackAddress> loopback_address(std::string_view host) {
  const LoopbackAddress v4{"127.0.0.1", "127.0.0.1", "::1", "[::1]"};
  const LoopbackAddress v6{"::1", "[::1]", "127.0.0.1", "127.0.0.1"};
  // "localhost" takes the IPv4 entry, which makes ::1 its sibling.
  if (host == "127.0.0.1" || host == "localhost") return v4;
  if (host == "::1" || host == "[::1]") return v6;
  return fail(LauncherError::validation(fmt::format(
      "kivo-devservice listens on loopback only (127.0.0.1, ::1 or localhost); refusing address '{}'", host)));
}

}  // namespace kivo::devservice
