#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::devservice {

// Stored form: "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and key base64url). The iteration count
// travels with each hash, so raising it later does not lock out older accounts.
std::string hash_password(std::string_view password, uint32_t iterations);
// Constant-time comparison of the derived key; a malformed stored form never matches.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace kivo::devservice
