/*
 * Makes and compares the random tokens, using OpenSSL for both.
 */
#include "commands/bridge_token.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kivo {

std::string new_bridge_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool token_matches(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, and the lengths must agree first because
  // CRYPTO_memcmp reads the same count from both.
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace kivo
