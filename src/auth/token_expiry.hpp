#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The `exp` claim of a JSON Web Token, in seconds since 1970. The signature is not checked and no other
// claim is read. Nothing when the token has no payload segment, the payload is not base64url or not JSON,
// or `exp` is missing or not a number. Fractions are truncated, negatives read as 0, and values beyond
// 64 bits as the largest one.
std::optional<uint64_t> token_expiry(std::string_view token);

// RFC 4648 section 5 decoding without padding (trailing "=" are stripped first).
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace kivo
